#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/raw_client.h"
#include "ws/frame_encoding.h"
#include "ws/frame_parser.h"

namespace tvx {
namespace {

using Messages = std::vector<std::string>;

// Feeds `bytes` to a client's parser as one read.
ParsedFrames feed(WsClient& client, const std::string& bytes) {
  client.inBuffer += bytes;
  ParsedFrames parsed;
  parseFrames(client, parsed);
  return parsed;
}

TEST(EncodeFrame, UsesTheShortestLengthFormWithFinAndNoMask) {
  const struct {
    size_t length;
    std::string header;
  } cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7D"},
      {126, std::string("\x81\x7E\x00\x7E", 4)},
      {65535, "\x81\x7E\xFF\xFF"},
      {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    const std::string payload(c.length, 'x');
    EXPECT_EQ(encodeFrame(kOpText, payload), c.header + payload) << c.length;
  }
  EXPECT_EQ(encodeCloseFrame(1000), "\x88\x02\x03\xE8");
  EXPECT_EQ(encodeCloseFrame(1001), "\x88\x02\x03\xE9");
}

TEST(ParseFrames, DeliversAMaskedTextSplitAcrossReadsOnceComplete) {
  const std::string frame = test::clientFrame(kOpText, "{\"type\":\"ping\"}");
  // Cut inside the header, inside the mask and inside the payload.
  for (size_t cut : {size_t{1}, size_t{4}, frame.size() - 1}) {
    WsClient client;
    const ParsedFrames first = feed(client, frame.substr(0, cut));
    EXPECT_TRUE(first.messages.empty()) << cut;
    EXPECT_EQ(client.inBuffer.size(), cut) << "nothing consumed before the frame is whole";
    const ParsedFrames second = feed(client, frame.substr(cut));
    EXPECT_EQ(second.messages, Messages{"{\"type\":\"ping\"}"}) << cut;
    EXPECT_EQ(second.state, FrameStreamState::Open);
    EXPECT_TRUE(client.inBuffer.empty());
  }
}

TEST(ParseFrames, WaitsForEachPartOfALongHeader) {
  const std::string medium = test::clientFrame(kOpText, std::string(300, 'm'));
  const std::string large = test::clientFrame(kOpText, std::string(70000, 'l'));
  for (const std::string* frame : {&medium, &large}) {
    const size_t header = frame == &medium ? 8 : 14;
    for (size_t cut = 2; cut < header; ++cut) {
      WsClient client;
      EXPECT_TRUE(feed(client, frame->substr(0, cut)).messages.empty());
      EXPECT_EQ(feed(client, frame->substr(cut)).messages.size(), 1u) << cut;
    }
  }
}

TEST(ParseFrames, HandlesEachKindOfFrameInOneRead) {
  const struct {
    const char* name;
    std::string bytes;
    Messages messages;
    std::vector<std::string> pings;
    FrameStreamState state;
  } cases[] = {
      {"unmasked text is accepted",
       test::clientFrame(kOpText, "plain", true, false),
       {"plain"},
       {},
       FrameStreamState::Open},
      {"several texts in order",
       test::clientFrame(kOpText, "a") + test::clientFrame(kOpText, "b"),
       {"a", "b"},
       {},
       FrameStreamState::Open},
      {"text fragments joined in order",
       test::clientFrame(kOpText, "one ", false) +
           test::clientFrame(kOpContinuation, "two ", false) +
           test::clientFrame(kOpContinuation, "three"),
       {"one two three"},
       {},
       FrameStreamState::Open},
      {"a ping between fragments",
       test::clientFrame(kOpText, "x", false) + test::clientFrame(kOpPing, "abc") +
           test::clientFrame(kOpContinuation, "y"),
       {"xy"},
       {"abc"},
       FrameStreamState::Open},
      {"binary, whole or fragmented, is never delivered",
       test::clientFrame(kOpBinary, "bin") + test::clientFrame(kOpBinary, "b1", false) +
           test::clientFrame(kOpContinuation, "b2") + test::clientFrame(kOpText, "after"),
       {"after"},
       {},
       FrameStreamState::Open},
      {"a new text replaces an unfinished one",
       test::clientFrame(kOpText, "lost", false) + test::clientFrame(kOpText, "kept", false) +
           test::clientFrame(kOpContinuation, "!"),
       {"kept!"},
       {},
       FrameStreamState::Open},
      {"pongs are ignored",
       test::clientFrame(kOpPong, "p") + test::clientFrame(kOpText, "t"),
       {"t"},
       {},
       FrameStreamState::Open},
      {"close ends parsing",
       test::clientFrame(kOpText, "before") + test::clientFrame(kOpClose, "\x0f\xa0") +
           test::clientFrame(kOpText, "after close"),
       {"before"},
       {},
       FrameStreamState::CloseReceived},
      {"reserved bits are ignored", "\xF1\x02hi", {"hi"}, {}, FrameStreamState::Open},
  };
  for (const auto& c : cases) {
    WsClient client;
    const ParsedFrames parsed = feed(client, c.bytes);
    EXPECT_EQ(parsed.messages, c.messages) << c.name;
    EXPECT_EQ(parsed.pingPayloads, c.pings) << c.name;
    EXPECT_EQ(parsed.state, c.state) << c.name;
  }
}

TEST(ParseFrames, TreatsUnknownOpcodesAsProtocolErrors) {
  for (int opcode : {3, 4, 5, 6, 7, 11, 12, 13, 14, 15}) {
    WsClient client;
    const ParsedFrames parsed =
        feed(client, test::clientFrame(opcode, "?") + test::clientFrame(kOpText, "later"));
    EXPECT_EQ(parsed.state, FrameStreamState::ProtocolError) << opcode;
    EXPECT_TRUE(parsed.messages.empty()) << opcode;
  }
}

TEST(ParseFrames, BoundsEachFrameAndEachAssembledMessageTo1MiB) {
  const std::string limit(1048576, 'f');
  {
    WsClient client;
    EXPECT_EQ(feed(client, test::clientFrame(kOpText, limit)).messages, Messages{limit});
  }
  {
    // Refused from the header alone, before any payload is buffered.
    WsClient client;
    const std::string header = test::clientFrame(kOpText, limit + "f").substr(0, 10);
    EXPECT_EQ(feed(client, header).state, FrameStreamState::ProtocolError);
  }
  {
    // Exactly 1 MiB assembled from fragments is a message...
    WsClient client;
    const ParsedFrames parsed =
        feed(client, test::clientFrame(kOpText, limit.substr(0, 524288), false) +
                         test::clientFrame(kOpContinuation, limit.substr(524288)));
    EXPECT_EQ(parsed.messages, Messages{limit});
  }
  for (int first : {kOpText, kOpBinary}) {
    // ...one byte more, however it is split, is refused like an oversized frame.
    WsClient client;
    std::string bytes = test::clientFrame(first, limit.substr(0, 524288), false);
    bytes += test::clientFrame(kOpContinuation, limit.substr(0, 524288), false);
    const ParsedFrames parsed = feed(client, bytes + test::clientFrame(kOpContinuation, "+"));
    EXPECT_EQ(parsed.state, FrameStreamState::ProtocolError) << first;
    EXPECT_TRUE(parsed.messages.empty());
  }
  {
    // A stray continuation stream with no first frame is bounded as well.
    WsClient client;
    ParsedFrames parsed;
    for (int i = 0; i < 3 && parsed.state == FrameStreamState::Open; ++i)
      parsed = feed(client, test::clientFrame(kOpContinuation, limit.substr(0, 524288), false));
    EXPECT_EQ(parsed.state, FrameStreamState::ProtocolError);
  }
}

}  // namespace
}  // namespace tvx
