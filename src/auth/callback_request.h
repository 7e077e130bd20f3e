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

// The callback's path is a prefix: "/callback?..." and "/callbackz" pass.
bool isCallbackTarget(const std::string& target);

struct CallbackOutcome {
  bool codeReceived = false;  // the page says success: the query had a code
  bool ok = false;            // the code can be redeemed
  std::string code;
  std::string error;
};

// Judges the callback's query against the state the sign-in sent.
CallbackOutcome judgeCallback(const std::string& target, const std::string& expectedState);

// The whole 200 reply with the success or the failure page.
std::string callbackPageReply(bool success);

}  // namespace tvx
