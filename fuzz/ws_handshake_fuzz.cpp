// Feeds arbitrary bytes to the handshake: taken in reads of the sizes the first
// byte picks, the request must be the same as when taken in one read, and the
// answer must be a well-formed 101 or one of the fixed 400 and 403 texts, the
// 403 only for an origin refused, and a rule that lists more origins refuses
// no more.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ws/handshake.h"

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

struct Taken {
  tvx::HandshakeProgress progress = tvx::HandshakeProgress::Incomplete;
  std::string request;
  std::string rest;
};

const std::string kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
const std::string kForbidden =
    "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// A well-formed 101, or one of the two fixed refusals.
void checkReply(const tvx::HandshakeReply& reply) {
  const std::string head =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
      "Upgrade\r\nSec-WebSocket-Accept: ";
  if (reply.accepted) {
    check(reply.response.size() == head.size() + 28 + 4);
    check(reply.response.compare(0, head.size(), head) == 0);
    check(reply.response.compare(head.size() + 27, 5, "=\r\n\r\n") == 0);
  } else {
    check(reply.response == kBadRequest || reply.response == kForbidden);
  }
}

Taken takeInReads(const std::string& bytes, size_t readSize) {
  Taken taken;
  std::string buffer;
  for (size_t at = 0; at < bytes.size(); at += readSize) {
    const size_t searched = buffer.size();
    buffer.append(bytes, at, readSize);
    taken.progress = tvx::takeHandshakeRequest(buffer, searched, taken.request);
    if (taken.progress != tvx::HandshakeProgress::Incomplete) {
      buffer.append(bytes, std::min(at + readSize, bytes.size()), std::string::npos);
      break;
    }
  }
  taken.rest = buffer;
  return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const size_t readSize = 1 + data[0] % 64;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const Taken whole = takeInReads(bytes, bytes.size() + 1);
  const Taken pieces = takeInReads(bytes, readSize);
  // A request within the limit is taken the same however it arrives; a longer
  // one may or may not be, depending on how much came before the blank line.
  if (whole.progress == tvx::HandshakeProgress::Complete && whole.request.size() <= 16384) {
    check(pieces.progress == tvx::HandshakeProgress::Complete);
    check(pieces.request == whole.request);
    check(pieces.rest == whole.rest);
  }
  if (whole.progress == tvx::HandshakeProgress::Complete)
    check(whole.request + whole.rest == bytes);

  const tvx::HandshakeReply bare = tvx::answerHandshake(bytes, {});
  checkReply(bare);
  const tvx::HandshakeReply listed = tvx::answerHandshake(
      bytes,
      {"tervanix.com", tvx::parseOriginList("http://trader.example:3000 https://desk.example")});
  checkReply(listed);
  check(!bare.accepted || listed.accepted);
  for (const tvx::HandshakeReply* reply : {&bare, &listed}) {
    check(reply->originRefused == (reply->response == kForbidden));
    check(reply->origin.size() <= bytes.size());
  }
  return 0;
}
