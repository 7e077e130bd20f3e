/*
 * Tests parseResumeRequest on a request target, and that answerHandshake passes its result on. The
 * table pins down the rules. Only a query parameter named exactly "resume" counts, matched with
 * case. Without a value, or with an empty one, it means Fresh. The value "epoch.seq" means After.
 * Anything else is Malformed. The first resume parameter wins, as in "/?resume=e.1&resume".
 * Percent escapes are not decoded, so "%2E" is no dot. A 21-digit seq is rejected even though its
 * value is 1, and UINT64_MAX + 1 is rejected too.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/raw_client.h"
#include "ws/handshake.h"
#include "ws/resume_request.h"

namespace tvx::test {
namespace {

using Kind = ResumeRequest::Kind;

TEST(ResumeRequest, ReadsOnlyTheResumeParameterOfTheTarget) {
  // Sixty-four characters is the longest epoch accepted; the case that adds one more 'e' is
  // Malformed.
  const std::string longestEpoch(64, 'e');
  const struct {
    std::string target;
    Kind kind;
    std::string epoch;
    uint64_t seq;
  } cases[] = {
      {"/", Kind::None, "", 0},
      {"/chat", Kind::None, "", 0},
      {"/?", Kind::None, "", 0},
      {"/?resumed", Kind::None, "", 0},
      {"/?xresume=E.1", Kind::None, "", 0},
      {"/?Resume", Kind::None, "", 0},
      {"/?resume", Kind::Fresh, "", 0},
      {"/?resume=", Kind::Fresh, "", 0},
      {"/feed?x=1&resume", Kind::Fresh, "", 0},
      {"/?resume&x=1", Kind::Fresh, "", 0},
      {"/?resume=AbC-_9.42", Kind::After, "AbC-_9", 42},
      {"/any/path?a=b&resume=e.0&c", Kind::After, "e", 0},
      {"/?resume=e.1&resume", Kind::After, "e", 1},
      {"/?resume=e.18446744073709551615", Kind::After, "e", UINT64_MAX},
      {"/?resume=" + longestEpoch + ".7", Kind::After, longestEpoch, 7},
      {"/?resume=" + longestEpoch + "e.7", Kind::Malformed, "", 0},
      {"/?resume=e.18446744073709551616", Kind::Malformed, "", 0},
      {"/?resume=e.000000000000000000001", Kind::Malformed, "", 0},
      {"/?resume=.5", Kind::Malformed, "", 0},
      {"/?resume=e", Kind::Malformed, "", 0},
      {"/?resume=e.", Kind::Malformed, "", 0},
      {"/?resume=e.5x", Kind::Malformed, "", 0},
      {"/?resume=e.-5", Kind::Malformed, "", 0},
      {"/?resume=e.+5", Kind::Malformed, "", 0},
      {"/?resume=e%2E5", Kind::Malformed, "", 0},
      {"/?resume=a.b.5", Kind::Malformed, "", 0},
      {"/?resume=e!.5", Kind::Malformed, "", 0},
      {"/?resume=e%00.5", Kind::Malformed, "", 0},
  };
  // Each mismatch is reported with its target, so a failing case is named.
  for (const auto& c : cases) {
    const ResumeRequest request = parseResumeRequest(c.target);
    EXPECT_EQ(request.kind, c.kind) << c.target;
    EXPECT_EQ(request.epoch, c.epoch) << c.target;
    EXPECT_EQ(request.seq, c.seq) << c.target;
  }
}

// The handshake hands the target's request on, and nothing else in the
// request (a header that looks like one) is taken for it.
TEST(ResumeRequest, TheHandshakeReadsItFromTheRequestLineOnly) {
  const OriginRule anyLoopbackPage;
  const HandshakeReply asked =
      answerHandshake(upgradeRequest(kSampleKey, "/?resume=E.9"), anyLoopbackPage);
  ASSERT_TRUE(asked.accepted);
  EXPECT_EQ(asked.resume.kind, Kind::After);
  EXPECT_EQ(asked.resume.epoch, "E");
  EXPECT_EQ(asked.resume.seq, 9u);

  std::string request = upgradeRequest(kSampleKey, "/chat");
  // find("\r\n") + 2 is the start of the first header line, so the look-alike header goes right
  // after the request line of a target without a query.
  request.insert(request.find("\r\n") + 2, "X-Target: /?resume=E.9\r\n");
  const HandshakeReply notAsked = answerHandshake(request, anyLoopbackPage);
  ASSERT_TRUE(notAsked.accepted);
  EXPECT_EQ(notAsked.resume.kind, Kind::None);
}

}  // namespace
}  // namespace tvx::test
