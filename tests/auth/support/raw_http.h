#pragma once

#include <cstdint>
#include <string>

#include "base/socket_io.h"

namespace tvx::test {

// Sends one request to `address`:`port` ("127.0.0.1" or "::1") byte by byte,
// the way a browser (or a hostile local program) would, and returns all the
// server answered before it closed.
std::string rawExchange(uint16_t port, const std::string& request,
                        const std::string& address = "127.0.0.1");

// Holds a port the way another program would: bound exclusively to 127.0.0.1
// (or ::1) and listening, until destroyed.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port, IpFamily family = IpFamily::V4);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool holding() const { return socket_ != kInvalidSocket; }

 private:
  bool started_ = false;
  SocketHandle socket_ = kInvalidSocket;
};

}  // namespace tvx::test
