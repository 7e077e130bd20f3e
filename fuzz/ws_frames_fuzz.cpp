// Feeds arbitrary bytes to the WebSocket frame parser, as one read and again
// in reads of varying sizes (1 to 64 bytes, a sequence the first byte seeds),
// as a socket may deliver them: both must give the same messages, pings and
// end state, and nothing may outgrow the 1 MiB bounds.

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

// Read sizes from 1 to 64 bytes, different from read to read (xorshift32).
class ReadSizes {
 public:
  explicit ReadSizes(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  size_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % 64;
  }

 private:
  uint32_t state_;
};

// Parses `bytes` cut into reads whose sizes come from `sizes` (or one read of
// everything), stopping as the server does once the stream is closed or broken.
tvx::ParsedFrames parseInReads(const std::string& bytes, ReadSizes* sizes) {
  tvx::WsClient client;
  tvx::ParsedFrames total;
  size_t readSize = 0;
  for (size_t at = 0; at < bytes.size() && total.state == tvx::FrameStreamState::Open;
       at += readSize) {
    readSize = sizes != nullptr ? sizes->next() : bytes.size();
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
    // Checked at its header, that frame fits in the room the message in
    // progress has left: together they hold at most 1 MiB and a header.
    if (total.state == tvx::FrameStreamState::Open)
      check(client.fragment.size() + client.inBuffer.size() <= tvx::kMaxClientMessageBytes + 14);
    // Neither buffer keeps more room than that, and a small one no more
    // than 64 KiB.
    check(client.fragment.capacity() <= tvx::kMaxClientMessageBytes);
    check(client.inBuffer.size() > 65536 || client.inBuffer.capacity() <= 65536);
  }
  for (const std::string& message : total.messages)
    check(message.size() <= tvx::kMaxClientMessageBytes);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  ReadSizes sizes(data[0]);
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const tvx::ParsedFrames whole = parseInReads(bytes, nullptr);
  const tvx::ParsedFrames pieces = parseInReads(bytes, &sizes);
  check(whole.messages == pieces.messages);
  check(whole.pingPayloads == pieces.pingPayloads);
  check(whole.state == pieces.state);
  return 0;
}
