/*
 * Checks on Windows that socketErrorText words the denied, would-block, address-in-use and
 * connection-reset Winsock codes as the POSIX build does, and gives any other code its numbered
 * form.
 */
#include <winsock2.h>

#include <gtest/gtest.h>

#include "base/text.h"

namespace tvx {
namespace {

TEST(SocketErrorText, NamesTheWinsockCodesInTheSameWordsAsPosix) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {WSAEACCES, "permission denied"},          {WSAEWOULDBLOCK, "would block"},
      {WSAEADDRINUSE, "address already in use"}, {WSAECONNRESET, "connection reset"},
      {WSAECONNREFUSED, "error 10061"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(socketErrorText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace tvx
