/*
 * A raw socket client that lets tests drive the server byte by byte. It sends a fixed WebSocket
 * upgrade request and builds client frames with optional masking and an optional cleared final
 * bit. It reads server frames by decoding their headers. All reads go through receive, which waits
 * against a deadline and sets closed_ on an orderly close or an error. waitClosed, quietFor and
 * readFrame are built on receive, so once closed_ is set every later read returns at once.
 */
#include "support/raw_client.h"

#include <chrono>
#include <thread>
#include <vector>

#include "support/test_socket.h"
#include "ws/frame_encoding.h"

namespace tvx::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps to zero once the deadline has passed, so the unsigned result never wraps.
uint32_t millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

}  // namespace

// The condition is checked before the deadline, so a condition already true returns true even with
// a zero timeout. Otherwise it is polled every 5 ms.
bool waitUntil(const std::function<bool()>& condition, uint32_t timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string upgradeRequest(const std::string& key, const std::string& path) {
  return "GET " + path +
         " HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Key: " +
         key +
         "\r\nOrigin: http://localhost:8080\r\nSec-WebSocket-Protocol: chat, superchat\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

std::string switchingProtocolsFor(const std::string& accept) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
         "Upgrade\r\nSec-WebSocket-Accept: " +
         accept + "\r\n\r\n";
}

// The FIN bit is the top bit of the first byte, so clearing it marks a fragment. Masking sets the
// top bit of the second byte, inserts the four mask bytes between header and payload, and XORs
// each payload byte with mask[i % 4].
std::string clientFrame(int opcode, const std::string& payload, bool fin, bool masked) {
  std::string frame = encodeFrame(opcode, payload);
  if (!fin)
    frame[0] = static_cast<char>(frame[0] & 0x7F);
  if (!masked)
    return frame;
  const size_t header = frame.size() - payload.size();
  const char mask[4] = {'\x37', '\xfa', '\x21', '\x3d'};
  frame[1] = static_cast<char>(frame[1] | 0x80);
  std::string maskedFrame = frame.substr(0, header) + std::string(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i)
    maskedFrame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return maskedFrame;
}

RawClient::RawClient(const std::string& address, uint16_t port, int receiveBufferBytes) {
  socket_ = connectLoopback(address, port, connectError_, receiveBufferBytes);
}

RawClient::~RawClient() {
  if (socket_ != kInvalidSocket)
    closeSocket(socket_);
}

// Retries partial sends and would-block results, sleeping 1 ms between tries, until everything is
// sent or kPatienceMs passes. Any other error or a zero return fails at once.
bool RawClient::send(const std::string& bytes) {
  size_t sent = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (sent < bytes.size() && Clock::now() < deadline) {
    int error = 0;
    const long n = sendSome(socket_, bytes.data() + sent, bytes.size() - sent, error);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && isWouldBlock(error)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      return false;
    }
  }
  return sent == bytes.size();
}

// Never asks for more than the bytes still wanted, so anything beyond count stays in the socket
// for the next call. A wait that ends early loops again. When no time is left it returns what it
// has, which may be fewer than count.
std::string RawClient::receive(size_t count, uint32_t timeoutMs) {
  std::string bytes;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<bool> readable;
  std::vector<char> buffer(65536);
  while (bytes.size() < count && !closed_) {
    const uint32_t left = millisLeft(deadline);
    if (waitReadable({socket_}, left, readable) <= 0) {
      if (left == 0)
        break;
      continue;
    }
    int error = 0;
    const long n =
        receiveSome(socket_, buffer.data(), std::min(buffer.size(), count - bytes.size()), error);
    if (n > 0) {
      bytes.append(buffer.data(), static_cast<size_t>(n));
    } else if (n == 0 || !isWouldBlock(error)) {
      closed_ = true;  // an orderly close or a reset
    }
  }
  return bytes;
}

// Collects everything the peer sends until it closes, appending to rest when one is given. Returns
// false if the deadline passes first.
bool RawClient::waitClosed(std::string* rest, uint32_t timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!closed_) {
    const uint32_t left = millisLeft(deadline);
    if (left == 0)
      return false;
    const std::string bytes = receive(65536, left);
    if (rest != nullptr)
      *rest += bytes;
  }
  return true;
}

// True only if no byte arrives within ms and the connection is still open, so a close counts as
// not quiet.
bool RawClient::quietFor(uint32_t ms) {
  return receive(1, ms).empty() && !closed_;
}

// The reply must match, byte for byte, the fixed 101 response built from the sample accept value.
bool RawClient::openWebSocket(const std::string& path) {
  const std::string expected = switchingProtocolsFor(kSampleAccept);
  return send(upgradeRequest(kSampleKey, path)) && receive(expected.size()) == expected;
}

// Reads the two-byte header, then a big-endian 2-byte length when the 7-bit length is 126, or an
// 8-byte one when it is 127; length bytes 0x01 0x00, for example, give 256. Any short read returns
// false.
bool RawClient::readFrame(ServerFrame& frame, uint32_t timeoutMs) {
  const std::string head = receive(2, timeoutMs);
  if (head.size() != 2)
    return false;
  frame.fin = (head[0] & 0x80) != 0;
  frame.opcode = head[0] & 0x0F;
  frame.masked = (head[1] & 0x80) != 0;
  uint64_t length = static_cast<uint8_t>(head[1]) & 0x7F;
  frame.headerBytes = 2;
  if (length >= 126) {
    const size_t extra = length == 126 ? 2 : 8;
    const std::string field = receive(extra, timeoutMs);
    if (field.size() != extra)
      return false;
    length = 0;
    for (char c : field)
      length = (length << 8) | static_cast<uint8_t>(c);
    frame.headerBytes += extra;
  }
  frame.payload = receive(static_cast<size_t>(length), timeoutMs);
  return frame.payload.size() == length;
}

}  // namespace tvx::test
