#pragma once

#include <cstddef>
#include <string>

// What the sign-in listener makes of the browser's request, and what it
// answers. Pure functions: the bytes come from any local program.

namespace tvx {

// The listener stops reading a request head at this size.
inline constexpr size_t kMaxRequestHeadBytes = 65536;

// The reply to any request that is not the callback.
inline constexpr char kNotFoundReply[] =
    "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// True once `head` holds a whole request head (CR LF CR LF) or the most the
// listener reads.
bool requestHeadDone(const std::string& head);

// The request target: the text between the first space and the next one; ""
// when there are not two spaces.
std::string requestTarget(const std::string& head);

// The callback's path is exact: "/callback", alone or with a query.
bool isCallbackTarget(const std::string& target);

// What one request to the callback path does to the sign-in.
struct CallbackOutcome {
  // It carried the attempt's state, so it comes from the browser the sign-in
  // opened: it ends the sign-in. Without it, any local program could; the
  // request is refused and the wait goes on.
  bool endsSignIn = false;
  bool ok = false;  // ends it with a code to redeem: the only request shown the success page
  std::string code;
  // Why not ok: the text the sign-in fails with, or why the request was refused.
  std::string error;
};

// Judges the callback's query against the state the sign-in sent.
CallbackOutcome judgeCallback(const std::string& target, const std::string& expectedState);

// The whole 200 reply with the success or the failure page. The failure page
// is static: nothing of the request is ever written back.
std::string callbackPageReply(bool success);

}  // namespace tvx
