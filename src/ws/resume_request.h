#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// What a client asked of the sequence in its handshake's request target, in a
// query parameter named "resume": nothing (no such parameter: it gets what
// every client always got), to follow it from now ("resume" with no value), or
// to be given what it missed after broadcast `seq` of `epoch` (resume=E.N).
struct ResumeRequest {
  enum class Kind { None, Fresh, After, Malformed };
  Kind kind = Kind::None;
  std::string epoch;
  uint64_t seq = 0;
};

// `target` as it stands in the request line; no other parameter is read.
ResumeRequest parseResumeRequest(const std::string& target);

}  // namespace tvx
