/*
 * Encodes frames the server sends. encodeFrame reserves exactly frameHeaderBytes plus the payload,
 * then fills the string through appendFrame, so those two must pick the same length form for every
 * size. encodeCloseFrame puts a status code, big-endian, into a close frame's payload.
 */
#include "ws/frame_encoding.h"

namespace tvx {

std::string encodeFrame(int opcode, const std::string& payload) {
  std::string frame;
  frame.reserve(frameHeaderBytes(payload.size()) + payload.size());
  appendFrame(frame, opcode, payload);
  return frame;
}

void appendFrame(std::string& frame, int opcode, const std::string& payload) {
  const uint64_t length = payload.size();
  frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  if (length < 126) {
    frame.push_back(static_cast<char>(length));
  } else if (length < 65536) {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length & 0xFF));
  } else {
    // For example, a 70000-byte payload takes 127 and then the bytes 00 00 00 00 00 01 11 70.
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8)
      frame.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  frame += payload;
}

size_t frameHeaderBytes(uint64_t payloadLength) {
  return payloadLength < 126 ? 2 : payloadLength < 65536 ? 4 : 10;
}

std::string encodeCloseFrame(uint16_t code) {
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return encodeFrame(kOpClose, std::string(payload, 2));
}

}  // namespace tvx
