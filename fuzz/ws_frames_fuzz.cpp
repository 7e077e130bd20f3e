// Feeds arbitrary bytes to the WebSocket frame parser, as one read and again
// in reads of the sizes the first byte picks: both must give the same
// messages, pings and end state, and nothing may outgrow the 1 MiB bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ws/frame_parser.h"

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

// Parses `bytes` cut into reads of `readSize` bytes, stopping as the server
// does once the stream is closed or broken.
tvx::ParsedFrames parseInReads(const std::string& bytes, size_t readSize) {
  tvx::WsClient client;
  tvx::ParsedFrames total;
  for (size_t at = 0; at < bytes.size() && total.state == tvx::FrameStreamState::Open;
       at += readSize) {
    client.inBuffer.append(bytes, at, readSize);
    tvx::ParsedFrames parsed;
    tvx::parseFrames(client, parsed);
    total.messages.insert(total.messages.end(), parsed.messages.begin(), parsed.messages.end());
    total.pingPayloads.insert(total.pingPayloads.end(), parsed.pingPayloads.begin(),
                              parsed.pingPayloads.end());
    total.state = parsed.state;
    check(client.fragment.size() <= tvx::kMaxClientMessageBytes);
    // What stays buffered is at most one unfinished frame.
    check(client.inBuffer.size() <= tvx::kMaxClientMessageBytes + 14 + readSize);
  }
  for (const std::string& message : total.messages)
    check(message.size() <= tvx::kMaxClientMessageBytes);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const size_t readSize = 1 + data[0] % 32;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const tvx::ParsedFrames whole = parseInReads(bytes, bytes.size() + 1);
  const tvx::ParsedFrames pieces = parseInReads(bytes, readSize);
  check(whole.messages == pieces.messages);
  check(whole.pingPayloads == pieces.pingPayloads);
  check(whole.state == pieces.state);
  return 0;
}
