/*
 * Checks that socketErrorText gives POSIX errno values the same words as the Windows build.
 * EWOULDBLOCK and EAGAIN both read "would block", and a code without a name falls back to "error"
 * followed by its number.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/text.h"

namespace tvx {
namespace {

TEST(SocketErrorText, NamesTheErrnoValuesInTheWindowsBuildsWords) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {EACCES, "permission denied"},    {EWOULDBLOCK, "would block"},
      {EAGAIN, "would block"},          {EADDRINUSE, "address already in use"},
      {ECONNRESET, "connection reset"}, {ECONNREFUSED, "error 111"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(socketErrorText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace tvx
