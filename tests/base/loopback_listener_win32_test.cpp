#include <winsock2.h>

#include <gtest/gtest.h>

#include "base/loopback_listener.h"

namespace tvx {
namespace {

// Only a machine without IPv6 is served on 127.0.0.1 alone; every other ::1
// failure fails the start.
TEST(LoopbackListener, OnlyAMissingFamilyOrAddressMeansNoIpv6) {
  const struct {
    ListenFailure failure;
    bool noIpv6;
  } cases[] = {
      {{"socket()", WSAEAFNOSUPPORT}, true}, {{"bind()", WSAEADDRNOTAVAIL}, true},
      {{"bind()", WSAEADDRINUSE}, false},    {{"bind()", WSAEACCES}, false},
      {{"socket()", WSAEMFILE}, false},      {{"listen()", WSAENOBUFS}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isNoIpv6Failure(c.failure), c.noIpv6) << c.failure.call << " " << c.failure.code;
}

}  // namespace
}  // namespace tvx
