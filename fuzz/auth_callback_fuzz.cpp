// Feeds arbitrary bytes to the sign-in listener's request parsing, as any
// local program may send them to port 31880. The first byte chooses how many
// of the following bytes form the expected state; the rest is the request.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth/callback_request.h"
#include "base/outside_text.h"

namespace {

// The UTF-8 forms of the characters that could make a shown text read
// otherwise than it is stored.
const char* const kFormatCharacters[] = {
    "\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x80\x8E", "\xE2\x80\x8F",
    "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
    "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9", "\xEF\xBB\xBF"};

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
  // Only a request with the state ends the sign-in; any other is refused with
  // the module's own text, nothing of the request in it.
  check(!outcome.ok || outcome.endsSignIn);
  check(outcome.endsSignIn || outcome.error == "Invalid state parameter. Possible CSRF attack.");
  // The error goes to the window and a log line: never a control byte or a
  // format character in it, and the browser's text cut to its bound.
  check(outcome.error.size() <= tvx::kOutsideTextMaxBytes + 3);
  for (const char c : outcome.error)
    check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  for (const char* shown : kFormatCharacters)
    check(outcome.error.find(shown) == std::string::npos);
  return 0;
}
