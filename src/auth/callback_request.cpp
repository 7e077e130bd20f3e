/*
 * Turns the raw request head the sign-in listener reads into a decision, and builds the replies it
 * sends back. The head is gathered until requestHeadDone; requestTarget extracts the target, and
 * isCallbackTarget screens the path. judgeCallback then checks the state and looks for a code, and
 * callbackPageReply gives the page to send. Nothing is kept between calls.
 */
#include "auth/callback_request.h"

#include "base/outside_text.h"
#include "base/text.h"

namespace tvx {
namespace {

constexpr char kSuccessBody[] =
    "<html><body><h2>Authentication Successful</h2><p>You can close this window and return to "
    "Tervanix.</p><script>setTimeout(function(){window.close();},3000);</script></body></html>";
constexpr char kFailureBody[] =
    "<html><body><h2>Authentication Failed</h2><p>Please close this window and try again in "
    "Tervanix.</p></body></html>";

// Compares without stopping at the first difference, so the time taken tells
// a local guesser nothing about how much of the state it got right.
bool sameText(const std::string& a, const std::string& b) {
  // Differing lengths return at once, so only the length shows in the timing, never how much of
  // the content matched.
  if (a.size() != b.size())
    return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string valueOf(const QueryMap& query, const char* key) {
  const auto found = query.find(key);
  return found == query.end() ? std::string() : found->second;
}

}  // namespace

bool requestHeadDone(const std::string& head) {
  // The size cap ends the listener's read loop even for a client that never sends the blank line.
  return head.size() >= kMaxRequestHeadBytes || head.find("\r\n\r\n") != std::string::npos;
}

std::string requestTarget(const std::string& head) {
  const size_t first = head.find(' ');
  if (first == std::string::npos)
    return std::string();
  const size_t second = head.find(' ', first + 1);
  if (second == std::string::npos)
    return std::string();
  // For "GET /callback?code=a&state=b HTTP/1.1" the spaces sit at 3 and 28, so this returns the 24
  // characters "/callback?code=a&state=b".
  return head.substr(first + 1, second - first - 1);
}

bool isCallbackTarget(const std::string& target) {
  static const std::string kPath = "/callback";
  // The character after the prefix must be the end or '?', so "/callbackx" and "/callback/x" are
  // refused while "/callback" and "/callback?code=a" pass.
  return target.compare(0, kPath.size(), kPath) == 0 &&
         (target.size() == kPath.size() || target[kPath.size()] == '?');
}

CallbackOutcome judgeCallback(const std::string& target, const std::string& expectedState) {
  const size_t mark = target.find('?');
  const QueryMap query =
      mark == std::string::npos ? QueryMap() : parseQueryString(target.substr(mark + 1));
  CallbackOutcome outcome;
  // A missing or wrong state leaves endsSignIn false, so the wait goes on, and nothing else of the
  // query is looked at.
  if (!sameText(valueOf(query, "state"), expectedState)) {
    outcome.error = "Invalid state parameter. Possible CSRF attack.";
    return outcome;
  }
  outcome.endsSignIn = true;
  const std::string code = valueOf(query, "code");
  const std::string errorValue = valueOf(query, "error");
  // An error from the provider wins even when a code came too, and its description is preferred
  // over the bare error value.
  if (!errorValue.empty()) {
    // They end up in a log line and the window, so they are escaped and cut
    // like all outside text.
    const std::string description = valueOf(query, "error_description");
    outcome.error = escapeOutsideText(description.empty() ? errorValue : description);
  } else if (code.empty()) {
    outcome.error = "No authorization code received.";
  } else {
    outcome.ok = true;
    outcome.code = code;
  }
  return outcome;
}

std::string callbackPageReply(bool success) {
  const std::string body = success ? kSuccessBody : kFailureBody;
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace tvx
