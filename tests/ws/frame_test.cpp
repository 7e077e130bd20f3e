/*
 * Tests the WebSocket frame layer: `encodeFrame` and `encodeCloseFrame` on the sending side, and
 * `parseFrames` on the receiving side. `parseFrames` consumes whole frames from a `WsClient`'s
 * `inBuffer` and reports text messages, ping payloads and a stream state. The `feed` helper
 * appends one chunk and runs the parser once, so several calls on one client model successive
 * socket reads. Between calls, bytes of an incomplete frame stay in `inBuffer` and a partly
 * assembled message stays in `client.fragment`. In the cases here, the trailing arguments of
 * `test::clientFrame` clear FIN or the mask bit.
 */
#include <gtest/gtest.h>

#include <cstdint>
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
  // Appending rather than assigning keeps what the last call left unconsumed, which is how a frame
  // split across reads is put back together.
  client.inBuffer += bytes;
  ParsedFrames parsed;
  parseFrames(client, parsed);
  return parsed;
}

// 0x81 is FIN plus the text opcode, with the mask bit clear. Lengths up to 125 sit in the second
// byte. 126 to 65535 use the 0x7E marker and a 16-bit big-endian length, so 126 gives 7E 00 7E.
// From 65536 up, the 0x7F marker and a 64-bit length are used.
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
    // The expected frame is the header followed by the payload unchanged, which shows the server
    // never masks what it sends.
    EXPECT_EQ(encodeFrame(kOpText, payload), c.header + payload) << c.length;
  }
  // The status code is the whole payload, two bytes big-endian: 1000 is 0x03E8, so the frame is
  // 0x88 (FIN and close), length 2, then 03 E8.
  EXPECT_EQ(encodeCloseFrame(1000), "\x88\x02\x03\xE8");
  EXPECT_EQ(encodeCloseFrame(1001), "\x88\x02\x03\xE9");
}

// For a short masked frame, the 2-byte base header is followed by a 4-byte mask. So cut 1 ends
// inside the header, cut 4 inside the mask, and size - 1 inside the payload.
TEST(ParseFrames, DeliversAMaskedTextSplitAcrossReadsOnceComplete) {
  const std::string frame = test::clientFrame(kOpText, "{\"type\":\"ping\"}");
  // Cut inside the header, inside the mask and inside the payload.
  for (size_t cut : {size_t{1}, size_t{4}, frame.size() - 1}) {
    WsClient client;
    const ParsedFrames first = feed(client, frame.substr(0, cut));
    EXPECT_TRUE(first.messages.empty()) << cut;
    // The parser takes nothing from `inBuffer` until a whole frame is there, so the second read
    // can complete it in place.
    EXPECT_EQ(client.inBuffer.size(), cut) << "nothing consumed before the frame is whole";
    const ParsedFrames second = feed(client, frame.substr(cut));
    EXPECT_EQ(second.messages, Messages{"{\"type\":\"ping\"}"}) << cut;
    EXPECT_EQ(second.state, FrameStreamState::Open);
    EXPECT_TRUE(client.inBuffer.empty());
  }
}

// 300 bytes need the 16-bit length form, so the masked header is 2 + 2 + 4 = 8 bytes. 70000 bytes
// need the 64-bit form, 2 + 8 + 4 = 14. Every cut from 2 to header - 1 ends inside the extended
// length or the mask, and the parser must wait rather than act on a partial length.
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
  // One table covers all case kinds. A ping between fragments neither ends nor mixes into the
  // text. A new unfinished text drops the old one, so "lost" never appears. Frames after a close
  // are not parsed. 0xF1 sets FIN, all three reserved bits and the text opcode, with 0x02 giving
  // an unmasked length of 2.
  const struct {
    const char* name;
    std::string bytes;
    Messages messages;
    // The payloads of ping frames, in the order the parser reported them.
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
    // Each case is fed as a single read to a fresh client, so no state carries over between cases.
    const ParsedFrames parsed = feed(client, c.bytes);
    EXPECT_EQ(parsed.messages, c.messages) << c.name;
    EXPECT_EQ(parsed.pingPayloads, c.pings) << c.name;
    EXPECT_EQ(parsed.state, c.state) << c.name;
  }
}

// These are the opcodes the WebSocket standard leaves undefined. Each must set ProtocolError, and
// the text sent after it must not be delivered, so parsing stops at the first error.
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
  // 1048576 bytes is 1 MiB. The bound is inclusive, both for a single frame and for a message
  // joined from fragments.
  const std::string limit(1048576, 'f');
  {
    WsClient client;
    EXPECT_EQ(feed(client, test::clientFrame(kOpText, limit)).messages, Messages{limit});
  }
  {
    // Refused from the header alone, before any payload is buffered.
    WsClient client;
    // The first 10 bytes of a masked frame of 1 MiB + 1 are the base header and the 8-byte length,
    // with no mask or payload. The announced length alone has to be enough to refuse it.
    const std::string header = test::clientFrame(kOpText, limit + "f").substr(0, 10);
    EXPECT_EQ(feed(client, header).state, FrameStreamState::ProtocolError);
  }
  {
    // Exactly 1 MiB assembled from fragments is a message...
    WsClient client;
    // Two halves of 524288 bytes make exactly 1048576.
    const ParsedFrames parsed =
        feed(client, test::clientFrame(kOpText, limit.substr(0, 524288), false) +
                         test::clientFrame(kOpContinuation, limit.substr(524288)));
    EXPECT_EQ(parsed.messages, Messages{limit});
  }
  for (int first : {kOpText, kOpBinary}) {
    // ...one byte more, however it is split, is refused like an oversized frame.
    WsClient client;
    // The two halves fill the MiB, and the final one-byte continuation takes it to 1048577. A
    // binary first frame is counted the same way, even though binary is never delivered.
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
    // Each half-MiB continuation with no first frame adds to what is held. The loop stops as soon
    // as the state leaves Open, and by the third frame (1.5 MiB) the bound must have been hit.
    for (int i = 0; i < 3 && parsed.state == FrameStreamState::Open; ++i)
      parsed = feed(client, test::clientFrame(kOpContinuation, limit.substr(0, 524288), false));
    EXPECT_EQ(parsed.state, FrameStreamState::ProtocolError);
  }
}

// The header of a frame that would take what the connection holds of a
// message past 1 MiB ends the connection before any of its payload is kept.
TEST(ParseFrames, RefusesAFramePastTheMessagesRoomAtItsHeader) {
  const size_t kMiB = 1048576;
  // Everything of a frame but its payload (and mask), for `length`.
  const auto headerOf = [](int opcode, uint64_t length, bool fin) {
    // FIN is bit 0x80 of the first byte, with the opcode in the low bits. The second byte sets the
    // mask bit and 127, choosing the 64-bit length form for every length, so the result is always
    // 10 bytes.
    std::string header(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
    header += static_cast<char>(0x80 | 127);
    // The length is written most significant byte first, shifting 56 down to 0.
    for (int shift = 56; shift >= 0; shift -= 8)
      header += static_cast<char>((length >> shift) & 0xFF);
    return header;
  };
  // What counts is what is held plus what is announced. kMiB/2 + kMiB/2 fills the MiB and is
  // accepted, while kMiB/2 + kMiB/2 + 1 is refused. 10 + UINT64_MAX would wrap a 64-bit sum, yet
  // it must still be refused. With kMiB - 16 held, a 17-byte ping or a 17-byte final text is
  // refused. An unfinished text of a full MiB is accepted, because it replaces the held fragment.
  const struct {
    const char* name;
    int first;         // opcode of the unfinished message, -1 for none
    size_t assembled;  // its bytes so far
    int next;
    uint64_t announced;
    bool nextFin;
    FrameStreamState state;
  } cases[] = {
      {"continuation of another MiB", kOpText, kMiB - 16, kOpContinuation, kMiB, false,
       FrameStreamState::ProtocolError},
      {"continuation one byte past", kOpText, kMiB / 2, kOpContinuation, kMiB / 2 + 1, true,
       FrameStreamState::ProtocolError},
      {"continuation filling the MiB", kOpText, kMiB / 2, kOpContinuation, kMiB / 2, true,
       FrameStreamState::Open},
      {"binary is held the same way", kOpBinary, kMiB / 2, kOpContinuation, kMiB / 2 + 1, true,
       FrameStreamState::ProtocolError},
      {"a length that overflows a sum", kOpText, 10, kOpContinuation, UINT64_MAX, true,
       FrameStreamState::ProtocolError},
      {"a ping between fragments", kOpText, kMiB - 16, kOpPing, 17, true,
       FrameStreamState::ProtocolError},
      {"a finished text between fragments", kOpText, kMiB - 16, kOpText, 17, true,
       FrameStreamState::ProtocolError},
      {"a new message replaces the unfinished one", kOpText, kMiB - 16, kOpText, kMiB, false,
       FrameStreamState::Open},
      {"a stray continuation", -1, 0, kOpContinuation, kMiB + 1, true,
       FrameStreamState::ProtocolError},
  };
  for (const auto& c : cases) {
    WsClient client;
    // A negative `first` means no message was started, so the next header arrives as a stray.
    if (c.first >= 0) {
      const ParsedFrames started =
          feed(client, test::clientFrame(c.first, std::string(c.assembled, 'a'), false));
      ASSERT_EQ(started.state, FrameStreamState::Open) << c.name;
    }
    const std::string header = headerOf(c.next, c.announced, c.nextFin);
    const ParsedFrames parsed = feed(client, header);
    EXPECT_EQ(parsed.state, c.state) << c.name;
    EXPECT_TRUE(parsed.messages.empty()) << c.name;
    // For an accepted header, the whole header waits in `inBuffer` for its payload, and `fragment`
    // plus the announced length stays within the MiB. In the replacement case, this means the old
    // fragment was already let go at the header.
    if (c.state == FrameStreamState::Open) {
      // Waiting for the payload, keeping no more than the bound.
      EXPECT_EQ(client.inBuffer, header) << c.name;
      EXPECT_LE(client.fragment.size() + c.announced, kMiB) << c.name;
    }
  }
}

// An open connection keeps the room of its largest message only while that
// message is in progress.
TEST(ParseFrames, GivesBackTheRoomOfALargeMessage) {
  const size_t kMiB = 1048576;
  // kMiB - 16 leaves room below the bound for frame headers.
  const std::string almost(kMiB - 16, 'x');
  const struct {
    const char* name;
    std::string bytes;
    size_t messages;
    size_t pings;
  } cases[] = {
      {"a text of a MiB", test::clientFrame(kOpText, std::string(kMiB, 't')), 1, 0},
      {"a ping of almost a MiB", test::clientFrame(kOpPing, almost), 0, 1},
      {"text fragments",
       test::clientFrame(kOpText, almost.substr(0, kMiB / 2), false) +
           test::clientFrame(kOpContinuation, almost.substr(kMiB / 2)),
       1, 0},
      {"binary fragments",
       test::clientFrame(kOpBinary, almost.substr(0, kMiB / 2), false) +
           test::clientFrame(kOpContinuation, almost.substr(kMiB / 2)),
       0, 0},
      {"a large text and the start of a small one",
       test::clientFrame(kOpText, almost) + test::clientFrame(kOpText, "next").substr(0, 7), 1, 0},
  };
  for (const auto& c : cases) {
    // In reads of 8 KiB, as the server thread receives them.
    WsClient client;
    size_t messages = 0;
    size_t pings = 0;
    // Slices of 8192 bytes. The large payloads are delivered only after many reads, so the buffers
    // really do grow to about a MiB before the message completes.
    for (size_t at = 0; at < c.bytes.size(); at += 8192) {
      const ParsedFrames parsed = feed(client, c.bytes.substr(at, 8192));
      ASSERT_EQ(parsed.state, FrameStreamState::Open) << c.name;
      messages += parsed.messages.size();
      pings += parsed.pingPayloads.size();
    }
    EXPECT_EQ(messages, c.messages) << c.name;
    EXPECT_EQ(pings, c.pings) << c.name;
    // After a finished large message or ping, neither buffer may keep more than 64 KiB of
    // capacity. The memory has to be handed back, not just the contents cleared.
    EXPECT_LE(client.inBuffer.capacity(), 65536u) << c.name;
    EXPECT_LE(client.fragment.capacity(), 65536u) << c.name;
  }
  {
    // A message assembled from many small pieces never takes more room than
    // the bound, whatever the string's growth would have given it.
    WsClient client;
    feed(client, test::clientFrame(kOpText, "a", false));
    const std::string piece(1000, 'p');
    // The fragment starts at 1 byte and takes 1000-byte pieces while the total stays within the
    // MiB. After 1048 pieces it holds 1048001 bytes, and one more (1049001) would pass the bound.
    while (client.fragment.size() + piece.size() <= kMiB)
      ASSERT_EQ(feed(client, test::clientFrame(kOpContinuation, piece, false)).state,
                FrameStreamState::Open);
    // Capacity, not just size, must stay within the MiB, even though a string's usual doubling
    // growth could overshoot it.
    EXPECT_LE(client.fragment.capacity(), kMiB);
  }
}

}  // namespace
}  // namespace tvx
