#pragma once

#include <cstddef>
#include <string>

#include "ws/allowed_origins.h"
#include "ws/resume_request.h"

namespace tvx {

// The Sec-WebSocket-Accept value for a client's key (RFC 6455):
// 28 characters of base64.
std::string computeAcceptKey(const std::string& key);

enum class HandshakeProgress {
  Incomplete,  // no blank line yet: wait for more bytes
  Complete,    // the request was taken off the buffer
  TooLarge,    // more than 16384 bytes and still no blank line
};

// Takes the upgrade request (up to and including its blank line) off the front
// of `inBuffer` into `request`; whatever followed it stays in `inBuffer`.
// `searchedBytes` is how much of the buffer an earlier call already searched,
// so that a request trickling in byte by byte is not searched over and over.
HandshakeProgress takeHandshakeRequest(std::string& inBuffer, size_t searchedBytes,
                                       std::string& request);

struct HandshakeReply {
  bool accepted;               // true: `response` is the 101 that opens the connection
  std::string response;        // the 101 response, or the fixed 400 or 403 response
  bool originRefused = false;  // the 403: the page's origin is not allowed
  std::string origin;          // the refused Origin header's value
  ResumeRequest resume;        // what an accepted client asked of the sequence
};

// Checks only what opening the connection needs: a "GET " request line, a
// non-empty Sec-WebSocket-Key and "upgrade: websocket", header names and the
// token in any letter case; then the first Origin header, if any (see
// originAdmitted). Host and version are not checked, and of the request target
// only the resume parameter is read.
HandshakeReply answerHandshake(const std::string& request, const OriginRule& origins);

}  // namespace tvx
