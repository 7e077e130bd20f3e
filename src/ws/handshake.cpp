/*
 * Handles the HTTP upgrade that opens a client connection. takeHandshakeRequest cuts the request
 * off the input buffer once its blank line has arrived, and answerHandshake checks it and builds
 * the 101, 400 or 403 reply. Header names are matched in a lower-cased copy, and values are cut
 * from the request as received at the same offsets.
 */
#include "ws/handshake.h"

#include <cstdint>

#include "base/encoding.h"
#include "base/text.h"

namespace tvx {
namespace {

constexpr size_t kMaxRequestBytes = 16384;
constexpr char kEndOfHeader[] = "\r\n\r\n";
constexpr char kKeyHeader[] = "sec-websocket-key:";
constexpr size_t kKeyHeaderLength = sizeof kKeyHeader - 1;

constexpr char kBlanks[] = " \t\r\n";

HandshakeReply rejected() {
  return {false,
          "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
          false,
          "",
          {}};
}

HandshakeReply forbidden(const std::string& origin) {
  return {false,
          "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
          true,
          origin,
          {}};
}

// The value of the first header line named Origin, trimmed; false when there
// is none. `lower` is the request in lower case, `request` as received.
bool findOrigin(const std::string& request, const std::string& lower, std::string& origin) {
  const size_t at = lower.find("\r\norigin:");
  if (at == std::string::npos)
    return false;
  // 9 skips the CR, the LF and "origin:" found above. Requiring the CRLF first means only a header
  // line's name matches.
  const size_t valueAt = at + 9;
  const size_t lineEnd = request.find("\r\n", valueAt);
  origin = trimmed(request.substr(valueAt, lineEnd - valueAt), kBlanks);
  return true;
}

}  // namespace

std::string computeAcceptKey(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  uint8_t digest[20];
  sha1Digest(text.data(), text.size(), digest);
  return base64Encode(digest, sizeof digest, false);
}

HandshakeProgress takeHandshakeRequest(std::string& inBuffer, size_t searchedBytes,
                                       std::string& request) {
  // The blank line may have begun in the bytes already searched.
  const size_t from = searchedBytes > 3 ? searchedBytes - 3 : 0;
  // For example, if 100 bytes were searched and the last three were CR, LF, CR, the search
  // restarts at offset 97 and finds the blank line once the final LF arrives.
  const size_t end = inBuffer.find(kEndOfHeader, from);
  // The size limit is checked only while no blank line is found, so it bounds what waits in the
  // buffer.
  if (end == std::string::npos)
    return inBuffer.size() > kMaxRequestBytes ? HandshakeProgress::TooLarge
                                              : HandshakeProgress::Incomplete;
  const size_t length = end + 4;
  request.assign(inBuffer, 0, length);
  inBuffer.erase(0, length);
  return HandshakeProgress::Complete;
}

HandshakeReply answerHandshake(const std::string& request, const OriginRule& origins) {
  const std::string requestLine = request.substr(0, request.find("\r\n"));
  if (requestLine.compare(0, 4, "GET ") != 0)
    return rejected();
  const std::string lower = asciiLowerCase(request);
  const size_t keyAt = lower.find(kKeyHeader);
  if (keyAt == std::string::npos)
    return rejected();
  const size_t valueAt = keyAt + kKeyHeaderLength;
  size_t lineEnd = request.find("\r\n", keyAt);
  if (lineEnd == std::string::npos)
    lineEnd = request.size();
  const std::string key = trimmed(request.substr(valueAt, lineEnd - valueAt), kBlanks);
  // The upgrade token must appear as written here, with one space after the colon, anywhere in the
  // lowered request.
  if (key.empty() || lower.find("upgrade: websocket") == std::string::npos)
    return rejected();
  std::string origin;
  const bool hasOrigin = findOrigin(request, lower, origin);
  if (!originAdmitted(origins, hasOrigin, origin))
    return forbidden(origin);
  // If the request line has no second space, npos makes the target run to the line's end.
  const size_t targetEnd = requestLine.find(' ', 4);
  return {true,
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
          "Upgrade\r\nSec-WebSocket-Accept: " +
              computeAcceptKey(key) + "\r\n\r\n",
          false, "", parseResumeRequest(requestLine.substr(4, targetEnd - 4))};
}

}  // namespace tvx
