// Feeds arbitrary bytes to the sign-in listener's request parsing, as any
// local program may send them to 127.0.0.1:31880. The first byte chooses how
// many of the following bytes form the expected state; the rest is the request.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth/callback_request.h"
#include "base/outside_text.h"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t stateSize = data[0] % 64 < size - 1 ? data[0] % 64 : size - 1;
  const std::string state(reinterpret_cast<const char*>(data + 1), stateSize);
  const std::string head(reinterpret_cast<const char*>(data + 1 + stateSize), size - 1 - stateSize);

  tvx::requestHeadDone(head);
  const std::string target = tvx::requestTarget(head);
  check(target.size() <= head.size());
  check(target.empty() || head.find(target) != std::string::npos);
  if (!tvx::isCallbackTarget(target)) {
    return 0;
  }
  const tvx::CallbackOutcome outcome = tvx::judgeCallback(target, state);
  // Either a code to redeem and no error, or an error and nothing to redeem.
  check(outcome.ok == !outcome.code.empty());
  check(outcome.ok == outcome.error.empty());
  check(!outcome.ok || outcome.codeReceived);
  // The error goes to the window and a log line: never a control byte in it,
  // and the browser's text cut to its bound.
  check(outcome.error.size() <= tvx::kOutsideTextMaxBytes + 3);
  for (const char c : outcome.error)
    check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  return 0;
}
