#pragma once

#include <cstddef>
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

// The same frame, appended to `out`.
void appendFrame(std::string& out, int opcode, const std::string& payload);

// The size of such a frame's header: 2, 4 or 10 bytes.
size_t frameHeaderBytes(uint64_t payloadLength);

// A close frame carrying only the 16-bit status code.
std::string encodeCloseFrame(uint16_t code);

}  // namespace tvx
