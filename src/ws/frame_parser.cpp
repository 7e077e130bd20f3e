#include "ws/frame_parser.h"

#include <algorithm>
#include <cstdint>

#include "ws/frame_encoding.h"

namespace tvx {
namespace {

// What an idle connection may keep of the room its largest message took.
constexpr size_t kIdleBufferBytes = 65536;

// Appends, growing by doubling as usual but never past the bound: a message
// that may not exceed it needs no more room than that.
void appendWithinBound(std::string& message, const std::string& more) {
  const size_t needed = message.size() + more.size();
  if (needed > message.capacity()) {
    std::string grown;
    grown.reserve(std::min<size_t>(std::max(needed, 2 * message.capacity()),
                                   static_cast<size_t>(kMaxClientMessageBytes)));
    grown = message;
    message.swap(grown);
  }
  message += more;
}

// Gives back the room of a message once it has been consumed: strings keep
// their capacity, and each of 256 connections would otherwise hold what its
// largest message took for as long as it stays open.
void releaseSpareRoom(WsClient& client) {
  if (client.inBuffer.capacity() > kIdleBufferBytes && client.inBuffer.size() <= kIdleBufferBytes)
    std::string(client.inBuffer).swap(client.inBuffer);
  if (client.fragment.empty() && client.fragment.capacity() > kIdleBufferBytes)
    std::string().swap(client.fragment);
}

// Applies one complete frame; false when it ends the parsing.
bool applyFrame(WsClient& client, bool fin, int opcode, std::string& payload,
                ParsedFrames& parsed) {
  switch (opcode) {
    case kOpText:
    case kOpBinary:
      if (fin) {
        if (opcode == kOpText)
          parsed.messages.push_back(std::move(payload));
      } else {
        // A new message replaces one still in progress.
        client.fragment = std::move(payload);
        client.fragmentOpcode = opcode;
      }
      return true;
    case kOpContinuation:
      // Its header was checked against the room the message has left.
      appendWithinBound(client.fragment, payload);
      if (fin) {
        if (client.fragmentOpcode == kOpText)
          parsed.messages.push_back(std::move(client.fragment));
        client.fragment.clear();
        client.fragmentOpcode = 0;
      }
      return true;
    case kOpPing:
      parsed.pingPayloads.push_back(std::move(payload));
      return true;
    case kOpPong:
      return true;
    case kOpClose:
      parsed.state = FrameStreamState::CloseReceived;
      return false;
    default:
      parsed.state = FrameStreamState::ProtocolError;
      return false;
  }
}

}  // namespace

void parseFrames(WsClient& client, ParsedFrames& parsed) {
  const std::string& in = client.inBuffer;
  size_t at = 0;  // consumed bytes, erased once at the end
  while (in.size() - at >= 2) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data() + at);
    const size_t available = in.size() - at;
    const bool fin = (bytes[0] & 0x80) != 0;
    const int opcode = bytes[0] & 0x0F;
    const bool masked = (bytes[1] & 0x80) != 0;
    uint64_t length = bytes[1] & 0x7F;
    size_t header = 2;
    if (length == 126) {
      if (available < 4)
        break;
      length = (static_cast<uint64_t>(bytes[2]) << 8) | bytes[3];
      header = 4;
    } else if (length == 127) {
      if (available < 10)
        break;
      length = 0;
      for (int i = 2; i < 10; ++i)
        length = (length << 8) | bytes[i];
      header = 10;
    }
    // Checked at the header, before any of the payload is buffered: what a
    // connection holds of a client's message (the part assembled so far and
    // the frame arriving, a continuation or a control frame between
    // fragments) stays within the bound. A data frame that starts a new
    // message replaces the one in progress, whose room is given back now.
    if (!fin && (opcode == kOpText || opcode == kOpBinary)) {
      std::string().swap(client.fragment);
      client.fragmentOpcode = 0;
    }
    if (length > kMaxClientMessageBytes - client.fragment.size()) {
      parsed.state = FrameStreamState::ProtocolError;
      break;
    }
    uint8_t mask[4] = {0, 0, 0, 0};
    if (masked) {
      if (available < header + 4)
        break;
      for (int i = 0; i < 4; ++i)
        mask[i] = bytes[header + i];
      header += 4;
    }
    if (available < header + length)
      break;
    std::string payload(in, at + header, static_cast<size_t>(length));
    if (masked) {
      for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    at += header + static_cast<size_t>(length);
    if (!applyFrame(client, fin, opcode, payload, parsed))
      break;
  }
  client.inBuffer.erase(0, at);
  releaseSpareRoom(client);
}

}  // namespace tvx
