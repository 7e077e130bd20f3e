#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/socket_io.h"
#include "support/test_socket.h"

// For tests run once on each loopback address.
namespace tvx {

inline void PrintTo(IpFamily family, std::ostream* out) {
  *out << (family == IpFamily::V4 ? "127.0.0.1" : "::1");
}

namespace test {

inline auto eachLoopbackAddress() {
  return ::testing::Values(IpFamily::V4, IpFamily::V6);
}

// "Ipv4" or "Ipv6", at the end of the test's name.
inline std::string loopbackTestName(const ::testing::TestParamInfo<IpFamily>& info) {
  return info.param == IpFamily::V4 ? "Ipv4" : "Ipv6";
}

// ::1 on a machine without IPv6: its tests are skipped.
inline bool loopbackMissing(IpFamily family) {
  return family == IpFamily::V6 && !ipv6LoopbackUsable();
}

}  // namespace test
}  // namespace tvx
