/*
 * Checks the functions that read a single callback request. requestTarget takes the text between
 * the first two spaces, and isCallbackTarget accepts only the exact path /callback, with or
 * without a query. requestHeadDone ends a head at a blank line or at kMaxRequestHeadBytes.
 * judgeCallback decides from the target and the attempt's state whether the sign-in ends, and with
 * what code or error. Both fixed replies are compared byte for byte.
 */
#include "auth/callback_request.h"

#include <gtest/gtest.h>

namespace tvx {
namespace {

TEST(CallbackRequest, TargetIsBetweenTheFirstTwoSpaces) {
  EXPECT_EQ(requestTarget("GET /callback?code=a HTTP/1.1\r\nHost: x\r\n\r\n"), "/callback?code=a");
  EXPECT_EQ(requestTarget("POST /x HTTP/1.1"), "/x");  // the method is not looked at
  EXPECT_EQ(requestTarget("GET /callback"), "");       // one space only
  EXPECT_EQ(requestTarget(""), "");
  // Two spaces with nothing between them give an empty target, just as a missing second space
  // does.
  EXPECT_EQ(requestTarget("GET  HTTP/1.1"), "");
}

TEST(CallbackRequest, CallbackPathIsExact) {
  EXPECT_TRUE(isCallbackTarget("/callback"));
  EXPECT_TRUE(isCallbackTarget("/callback?x=1"));
  EXPECT_TRUE(isCallbackTarget("/callback?"));
  EXPECT_FALSE(isCallbackTarget("/callbackz"));
  EXPECT_FALSE(isCallbackTarget("/callbackXYZ?code=c"));
  EXPECT_FALSE(isCallbackTarget("/callback/"));
  // Only '?' or the end may follow the path, so a fragment or a slash makes it another path.
  EXPECT_FALSE(isCallbackTarget("/callback#x"));
  EXPECT_FALSE(isCallbackTarget("/"));
  EXPECT_FALSE(isCallbackTarget("/favicon.ico"));
  EXPECT_FALSE(isCallbackTarget("/callbac"));
  EXPECT_FALSE(isCallbackTarget("/Callback"));
  EXPECT_FALSE(isCallbackTarget("x/callback"));
  EXPECT_FALSE(isCallbackTarget(""));
}

TEST(CallbackRequest, HeadEndsAtABlankLineOrTheSizeLimit) {
  EXPECT_FALSE(requestHeadDone("GET / HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(requestHeadDone("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_FALSE(requestHeadDone(std::string(kMaxRequestHeadBytes - 1, 'a')));
  // With no blank line, one byte short of the limit is unfinished and exactly the limit counts as
  // done.
  EXPECT_TRUE(requestHeadDone(std::string(kMaxRequestHeadBytes, 'a')));
}

TEST(CallbackRequest, OnlyTheAttemptsStateEndsTheSignIn) {
  const std::string state = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";  // 43 characters
  const std::string csrf = "Invalid state parameter. Possible CSRF attack.";
  // ends says the attempt is over and ok that it ended with a code. A missing, partial or longer
  // state leaves the sign-in running with the CSRF text. Once the state matches, any error wins
  // over a code.
  const struct {
    std::string target;
    bool ends;
    bool ok;
    std::string error;
  } cases[] = {
      {"/callback?code=c1&state=" + state, true, true, ""},
      // Without the state: refused whatever else the query holds.
      {"/callback", false, false, csrf},
      {"/callback?code=c1", false, false, csrf},
      {"/callback?error=access_denied&error_description=User+cancelled", false, false, csrf},
      {"/callback?code=c1&state=" + state.substr(0, 42) + "H", false, false, csrf},
      {"/callback?code=c1&state=" + state + "H", false, false, csrf},
      {"/callback?code=c1&state=" + state.substr(0, 42), false, false, csrf},
      // Same length and last character, wrong first character.
      {"/callback?code=c1&state=X" + state.substr(1), false, false, csrf},
      {"/callback?code=c1&state=", false, false, csrf},
      // With the state: the sign-in ends, with a code only when there is no error.
      {"/callback?error=access_denied&error_description=User+cancelled&state=" + state, true, false,
       "User cancelled"},
      {"/callback?error=access_denied&state=" + state, true, false, "access_denied"},
      {"/callback?state=" + state, true, false, "No authorization code received."},
      {"/callback?code=&state=" + state, true, false, "No authorization code received."},
      {"/callback?code=c1&error=server_error&state=" + state, true, false, "server_error"},
      // Outside text: line breaks and a right-to-left override shown as
      // escapes, a long text cut.
      {"/callback?error=x&error_description=bad%0D%0ATervanix+Bridge:+%E2%80%AEfake&state=" + state,
       true, false, "bad\\r\\nTervanix Bridge: \\u202efake"},
      {"/callback?error=" + std::string(300, 'e') + "&state=" + state, true, false,
       std::string(200, 'e') + "..."},
      // Later keys win, escapes are undone.
      {"/callback?code=old&code=c%2B1&state=x&state=" + state, true, true, ""},
      {"/callback?state=" + state + "&code=c1&state=x", false, false, csrf},
  };
  // The last value of each key counts. state=x followed by the right state is accepted, while the
  // right state followed by state=x is refused.
  for (const auto& c : cases) {
    const CallbackOutcome outcome = judgeCallback(c.target, state);
    EXPECT_EQ(outcome.endsSignIn, c.ends) << c.target;
    EXPECT_EQ(outcome.ok, c.ok) << c.target;
    EXPECT_EQ(outcome.error, c.error) << c.target;
    // A code is returned exactly when ok is true, so code=c1 with error=server_error yields no
    // code.
    EXPECT_EQ(outcome.code.empty(), !c.ok) << c.target;
  }
  // %2B must decode to '+', while a bare '+' becomes a space, as in User+cancelled.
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
  // Counting from just past the blank line, four bytes after find, checks that the stated lengths
  // 178 and 114 match the bodies actually sent.
  EXPECT_EQ(success.size() - success.find("\r\n\r\n") - 4, 178u);
  EXPECT_EQ(failure.size() - failure.find("\r\n\r\n") - 4, 114u);
}

}  // namespace
}  // namespace tvx
