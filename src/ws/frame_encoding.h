#pragma once

#include <cstdint>
#include <string>

namespace tvx {

enum FrameOpcode : int {
  kOpContinuation = 0,
  kOpText = 1,
  kOpBinary = 2,
  kOpClose = 8,
  kOpPing = 9,
  kOpPong = 10,
};

// One unmasked, unfragmented server frame: FIN set, the shortest length form
// (7-bit, 16-bit or 64-bit, big-endian), then the payload.
std::string encodeFrame(int opcode, const std::string& payload);

// A close frame carrying only the 16-bit status code.
std::string encodeCloseFrame(uint16_t code);

}  // namespace tvx
