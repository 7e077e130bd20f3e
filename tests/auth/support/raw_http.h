#pragma once

#include <cstdint>
#include <string>

namespace tvx::test {

// A plain TCP client on 127.0.0.1 for talking to the sign-in listener byte by
// byte, the way a browser (or a hostile local program) would.
class RawConnection {
 public:
  RawConnection();
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connect(uint16_t port);
  bool send(const std::string& bytes);
  // Reads until the server closes the connection or `timeoutMs` pass.
  std::string readUntilClosed(int timeoutMs = 10000);
  void close();

 private:
  uintptr_t socket_;
  bool started_ = false;
};

// Sends one request and returns all the server answered before it closed.
std::string rawExchange(uint16_t port, const std::string& request);

// Holds a port the way another program would: bound exclusively to 127.0.0.1
// and listening, until destroyed.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool holding() const;

 private:
  uintptr_t socket_;
  bool started_ = false;
};

}  // namespace tvx::test
