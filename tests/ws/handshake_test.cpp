/*
 * Tests the server side of the WebSocket opening handshake. `computeAcceptKey` derives the accept
 * value from a client key. `answerHandshake` checks a complete request against an `OriginRule` and
 * returns the reply to send, with flags saying whether it was accepted or refused for its origin.
 * `takeHandshakeRequest` cuts the request out of a growing receive buffer. It is called after each
 * read with how much of the buffer was already searched, and it leaves any bytes after the blank
 * line for the frame parser.
 */
#include "ws/handshake.h"

#include <gtest/gtest.h>

#include <string>

#include "support/raw_client.h"

namespace tvx {
namespace {

// The web app at tervanix.com, and one page the build lists.
const OriginRule kOrigins{"tervanix.com", parseOriginList("http://allowed.test")};

// Every accepted request in these tests uses the sample key, so the expected 101 reply, accept
// value included, is fixed byte for byte.
TEST(Handshake, AnswersTheSampleOfRfc6455ByteForByte) {
  EXPECT_EQ(computeAcceptKey(test::kSampleKey), test::kSampleAccept);
  const HandshakeReply reply = answerHandshake(test::upgradeRequest(), kOrigins);
  EXPECT_TRUE(reply.accepted);
  EXPECT_EQ(reply.response,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
            "Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(Handshake, AcceptsOrRejectsByRequestLineKeyAndUpgradeHeader) {
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string upgrade = "Upgrade: websocket\r\n";
  // The method must be exactly "GET " in capitals with its space, and a one-word request line is
  // refused. Header names and the value websocket match in any letter case. Upgrade needs exactly
  // one space after its colon. No Connection header is checked. A key of only blanks counts as no
  // key.
  const struct {
    const char* name;
    std::string request;
    bool accepted;
  } cases[] = {
      {"root path", "GET / HTTP/1.1\r\n" + upgrade + key + "\r\n", true},
      {"path with query", "GET /feed?x=1&y=2 HTTP/1.1\r\n" + upgrade + key + "\r\n", true},
      {"header names in capitals",
       "GET / HTTP/1.1\r\nUPGRADE: WEBSOCKET\r\nSEC-WEBSOCKET-KEY: "
       "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       true},
      {"Upgrade: WebSocket", "GET / HTTP/1.1\r\nUpgrade: WebSocket\r\n" + key + "\r\n", true},
      {"no Connection header needed", "GET / HTTP/1.1\r\n" + key + upgrade + "\r\n", true},
      {"method in lower case", "get / HTTP/1.1\r\n" + upgrade + key + "\r\n", false},
      {"POST", "POST / HTTP/1.1\r\n" + upgrade + key + "\r\n", false},
      {"GET without its space", "GET/ HTTP/1.1\r\n" + upgrade + key + "\r\n", false},
      {"request line too short", "GET\r\n" + upgrade + key + "\r\n", false},
      {"no key header", "GET / HTTP/1.1\r\n" + upgrade + "\r\n", false},
      {"empty key", "GET / HTTP/1.1\r\n" + upgrade + "Sec-WebSocket-Key:  \t \r\n\r\n", false},
      {"no upgrade header", "GET / HTTP/1.1\r\n" + key + "\r\n", false},
      {"upgrade without a space", "GET / HTTP/1.1\r\nUpgrade:websocket\r\n" + key + "\r\n", false},
      {"upgrade with two spaces", "GET / HTTP/1.1\r\nUpgrade:  websocket\r\n" + key + "\r\n",
       false},
  };
  for (const auto& c : cases) {
    const HandshakeReply reply = answerHandshake(c.request, kOrigins);
    EXPECT_EQ(reply.accepted, c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(reply.response, test::switchingProtocolsFor(test::kSampleAccept)) << c.name;
    } else {
      // A refused request always gets the same 400 reply, whatever was wrong with it.
      EXPECT_EQ(reply.response, test::kBadRequest) << c.name;
    }
  }
}

TEST(Handshake, TrimsBlanksAroundTheKeyBeforeHashing) {
  // Spaces and tabs on both sides of the key are stripped before hashing; otherwise the accept
  // value would not match the sample.
  const HandshakeReply reply = answerHandshake(
      "GET / HTTP/1.1\r\nSec-WebSocket-Key: \t  dGhlIHNhbXBsZSBub25jZQ== \t\r\n"
      "Upgrade: websocket\r\n\r\n",
      kOrigins);
  EXPECT_EQ(reply.response, test::switchingProtocolsFor(test::kSampleAccept));
}

TEST(Handshake, TakesTheRequestOnceItsBlankLineArrivesAndKeepsWhatFollows) {
  const std::string request = test::upgradeRequest();
  std::string buffer;
  std::string taken;
  // Byte by byte, as a client on a slow link might send it.
  for (size_t i = 0; i + 1 < request.size(); ++i) {
    // `searched` is how far the buffer had been scanned before the new byte, so the search resumes
    // there instead of rescanning. The blank line is found only when its last byte arrives.
    const size_t searched = buffer.size();
    buffer.push_back(request[i]);
    ASSERT_EQ(takeHandshakeRequest(buffer, searched, taken), HandshakeProgress::Incomplete) << i;
  }
  const size_t searched = buffer.size();
  buffer += request.back();
  // Bytes of a first frame that arrive in the same read must stay in the buffer, not be taken with
  // the request.
  buffer += "\x81\x85 first frame";
  ASSERT_EQ(takeHandshakeRequest(buffer, searched, taken), HandshakeProgress::Complete);
  EXPECT_EQ(taken, request);
  EXPECT_EQ(buffer, "\x81\x85 first frame");
}

// 16384 bytes with no blank line are still Incomplete. The 16385th byte makes the request
// TooLarge.
TEST(Handshake, WaitsFor16384BytesWithoutABlankLineButNotOneMore) {
  std::string taken;
  std::string buffer(16384, 'a');
  EXPECT_EQ(takeHandshakeRequest(buffer, 0, taken), HandshakeProgress::Incomplete);
  buffer.push_back('a');
  EXPECT_EQ(takeHandshakeRequest(buffer, 16384, taken), HandshakeProgress::TooLarge);
}

TEST(Handshake, RefusesThePageOfAnOriginNotAdmittedWithA403NamingIt) {
  const std::string head = "GET / HTTP/1.1\r\nUpgrade: websocket\r\n";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // A missing Origin is admitted. A value is trimmed and compared without regard to letter case.
  // "null" and an empty value are refused. Only the first Origin header is used.
  // Sec-WebSocket-Origin is not read as Origin at all.
  const struct {
    const char* name;
    std::string originLines;
    bool accepted;
    const char* refused;  // the origin named when refused
  } cases[] = {
      {"no Origin: the desktop app", "", true, ""},
      {"listed", "Origin: http://allowed.test\r\n", true, ""},
      {"header name in capitals", "ORIGIN: HTTP://Allowed.TEST\r\n", true, ""},
      {"blanks around the value", "Origin:  \thttp://allowed.test \r\n", true, ""},
      {"the web app", "Origin: https://app.tervanix.com\r\n", true, ""},
      {"old header name is no Origin", "Sec-WebSocket-Origin: http://evil.test\r\n", true, ""},
      {"a foreign page", "Origin: https://evil.test\r\n", false, "https://evil.test"},
      {"opaque origin", "Origin: null\r\n", false, "null"},
      {"empty value", "Origin:\r\n", false, ""},
      {"the first Origin counts", "Origin: http://evil.test\r\nOrigin: http://allowed.test\r\n",
       false, "http://evil.test"},
  };
  for (const auto& c : cases) {
    const HandshakeReply reply = answerHandshake(head + c.originLines + key + "\r\n", kOrigins);
    EXPECT_EQ(reply.accepted, c.accepted) << c.name;
    // `originRefused` is set exactly when the handshake was otherwise valid and the origin was the
    // reason for the refusal.
    EXPECT_EQ(reply.originRefused, !c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(reply.response, test::switchingProtocolsFor(test::kSampleAccept)) << c.name;
    } else {
      EXPECT_EQ(reply.response,
                "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
          << c.name;
      // The refused origin is reported trimmed, as the first header gave it, and is empty when
      // that header had no value.
      EXPECT_EQ(reply.origin, c.refused) << c.name;
    }
  }
  // A request that is no handshake stays a 400, whatever its origin.
  EXPECT_EQ(
      answerHandshake("POST / HTTP/1.1\r\nOrigin: http://evil.test\r\n" + key + "\r\n", kOrigins)
          .response,
      test::kBadRequest);
}

}  // namespace
}  // namespace tvx
