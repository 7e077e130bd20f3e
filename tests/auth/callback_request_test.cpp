#include "auth/callback_request.h"

#include <gtest/gtest.h>

namespace tvx {
namespace {

TEST(CallbackRequest, TargetIsBetweenTheFirstTwoSpaces) {
  EXPECT_EQ(requestTarget("GET /callback?code=a HTTP/1.1\r\nHost: x\r\n\r\n"), "/callback?code=a");
  EXPECT_EQ(requestTarget("POST /x HTTP/1.1"), "/x");  // the method is not looked at
  EXPECT_EQ(requestTarget("GET /callback"), "");       // one space only
  EXPECT_EQ(requestTarget(""), "");
  EXPECT_EQ(requestTarget("GET  HTTP/1.1"), "");
}

TEST(CallbackRequest, CallbackPathIsAPrefix) {
  EXPECT_TRUE(isCallbackTarget("/callback"));
  EXPECT_TRUE(isCallbackTarget("/callback?x=1"));
  EXPECT_TRUE(isCallbackTarget("/callbackz"));
  EXPECT_FALSE(isCallbackTarget("/"));
  EXPECT_FALSE(isCallbackTarget("/favicon.ico"));
  EXPECT_FALSE(isCallbackTarget("/callbac"));
  EXPECT_FALSE(isCallbackTarget("/Callback"));
  EXPECT_FALSE(isCallbackTarget(""));
}

TEST(CallbackRequest, HeadEndsAtABlankLineOrTheSizeLimit) {
  EXPECT_FALSE(requestHeadDone("GET / HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(requestHeadDone("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_FALSE(requestHeadDone(std::string(kMaxRequestHeadBytes - 1, 'a')));
  EXPECT_TRUE(requestHeadDone(std::string(kMaxRequestHeadBytes, 'a')));
}

TEST(CallbackRequest, JudgesTheQuery) {
  const std::string state = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";  // 43 characters
  const struct {
    std::string target;
    bool page;  // success page
    bool ok;
    std::string error;
  } cases[] = {
      {"/callback?code=c1&state=" + state, true, true, ""},
      {"/callback?error=access_denied&error_description=User+cancelled", false, false,
       "User cancelled"},
      {"/callback?error=access_denied", false, false, "access_denied"},
      {"/callback", false, false, "No authorization code received."},
      {"/callback?state=" + state, false, false, "No authorization code received."},
      {"/callback?code=&state=" + state, false, false, "No authorization code received."},
      // A wrong state still shows the success page: the page follows the code.
      {"/callback?code=c1&state=" + state.substr(0, 42) + "H", true, false,
       "Invalid state parameter. Possible CSRF attack."},
      {"/callback?code=c1&state=" + state + "H", true, false,
       "Invalid state parameter. Possible CSRF attack."},
      {"/callback?code=c1&state=" + state.substr(0, 42), true, false,
       "Invalid state parameter. Possible CSRF attack."},
      // Same length and last character, wrong first character.
      {"/callback?code=c1&state=X" + state.substr(1), true, false,
       "Invalid state parameter. Possible CSRF attack."},
      {"/callback?code=c1", true, false, "Invalid state parameter. Possible CSRF attack."},
      {"/callback?code=c1&error=server_error&state=" + state, true, false, "server_error"},
      // Outside text: line breaks shown as escapes, a long text cut.
      {"/callback?error=x&error_description=bad%0D%0ATervanix+Bridge:+fake+line", false, false,
       "bad\\r\\nTervanix Bridge: fake line"},
      {"/callback?error=" + std::string(300, 'e'), false, false, std::string(200, 'e') + "..."},
      // Later keys win, escapes are undone.
      {"/callback?code=old&code=c%2B1&state=x&state=" + state, true, true, ""},
  };
  for (const auto& c : cases) {
    const CallbackOutcome outcome = judgeCallback(c.target, state);
    EXPECT_EQ(outcome.codeReceived, c.page) << c.target;
    EXPECT_EQ(outcome.ok, c.ok) << c.target;
    EXPECT_EQ(outcome.error, c.error) << c.target;
    EXPECT_EQ(outcome.code.empty(), !c.ok) << c.target;
  }
  EXPECT_EQ(judgeCallback("/callback?code=c%2B1&state=" + state, state).code, "c+1");
}

TEST(CallbackRequest, RepliesAreExact) {
  EXPECT_EQ(std::string(kNotFoundReply).size(), 64u);
  const std::string success = callbackPageReply(true);
  const std::string failure = callbackPageReply(false);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n";
  EXPECT_EQ(success,
            head +
                "Content-Length: 178\r\n\r\n<html><body><h2>Authentication Successful</h2><p>You "
                "can close this window and return to Tervanix.</p><script>setTimeout(function(){"
                "window.close();},3000);</script></body></html>");
  EXPECT_EQ(failure,
            head +
                "Content-Length: 114\r\n\r\n<html><body><h2>Authentication Failed</h2>"
                "<p>Please close this window and try again in Tervanix.</p></body></html>");
  EXPECT_EQ(success.size() - success.find("\r\n\r\n") - 4, 178u);
  EXPECT_EQ(failure.size() - failure.find("\r\n\r\n") - 4, 114u);
}

}  // namespace
}  // namespace tvx
