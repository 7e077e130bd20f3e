#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/socket_io.h"

namespace tvx::test {

// How long a test waits for something that should happen at once: generous,
// so that a loaded machine or Wine is never mistaken for a fault.
inline constexpr uint32_t kPatienceMs = 10000;

// Polls `condition` every few milliseconds until it holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()>& condition, uint32_t timeoutMs = kPatienceMs);

// The key and accept value of the sample handshake in RFC 6455.
inline constexpr char kSampleKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
inline constexpr char kSampleAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// An upgrade request as a browser would send it from a page on this computer.
std::string upgradeRequest(const std::string& key = kSampleKey, const std::string& path = "/chat");
// The exact 101 response for a key whose accept value is `accept`.
std::string switchingProtocolsFor(const std::string& accept);
// The exact 400 response.
inline constexpr char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// A client frame, masked unless told otherwise, as RFC 6455 requires of clients.
std::string clientFrame(int opcode, const std::string& payload, bool fin = true,
                        bool masked = true);

struct ServerFrame {
  bool fin = false;
  bool masked = false;
  int opcode = -1;
  size_t headerBytes = 0;
  std::string payload;
};

// A WebSocket client written byte by byte over a real TCP connection, so that
// tests see exactly what the server sends.
class RawClient {
 public:
  RawClient(const std::string& address, uint16_t port, int receiveBufferBytes = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return socket_ != kInvalidSocket; }
  SocketHandle handle() const { return socket_; }
  int connectError() const { return connectError_; }

  bool send(const std::string& bytes);
  // Up to `count` bytes: fewer when the peer closed or the time ran out first.
  std::string receive(size_t count, uint32_t timeoutMs = kPatienceMs);
  // Reads until the peer closes; false if it is still open after `timeoutMs`.
  // What was read meanwhile goes to `rest`.
  bool waitClosed(std::string* rest = nullptr, uint32_t timeoutMs = kPatienceMs);
  // True when nothing arrives for `ms` and the connection stays open.
  bool quietFor(uint32_t ms);

  // Sends the sample upgrade request for `path` and reads exactly the 101 response.
  bool openWebSocket(const std::string& path = "/chat");
  bool readFrame(ServerFrame& frame, uint32_t timeoutMs = kPatienceMs);

 private:
  SocketHandle socket_ = kInvalidSocket;
  int connectError_ = 0;
  bool closed_ = false;
};

}  // namespace tvx::test
