#pragma once

#include <cstdint>
#include <string>

#include "base/client_line_throttle.h"

namespace tvx {

enum LogLevel : int { kLogInfo = 0, kLogWarning = 1, kLogError = 2 };

// The host's message log may only be written from inside a study call, so every
// thread posts here and the study function drains the queue on each call.
// The queue's lock is the innermost lock of the module: posting while holding
// any other lock is allowed.

// Appends one of the bridge's own lines (composed whole by the caller). When
// more than 2000 lines are pending, the oldest client line is dropped first,
// and only when there is none the oldest line.
void postLog(int level, const std::string& text);

// Appends a line that a client's doing caused (its connection, its
// disconnection, a message of a type the bridge does not know), within the
// client-line budget (ClientLineThrottle): over it, the line is left out and
// counted. A client line never pushes one of the bridge's own lines out of a
// full queue; it is left out itself instead.
void postClientLog(int level, const std::string& text);

// The host's add-to-message-log operation: NUL-terminated text and a flag that
// brings the log into view.
using HostLogFunction = void (*)(void* context, const char* text, int showLog);

// Moves every pending line out under the lock, then writes each to the host in
// pieces of at most 1000 bytes, with no lock held. Error lines ask the host to
// show its log.
// Also posts the client-line summary first, once its minute has passed.
void drainLogToHost(HostLogFunction hostLog, void* context);

// A fresh client-line throttle with `linesPerWindow`: each test starts with a
// full budget, and the few that count a line per connection lift it.
void resetClientLineThrottleForTesting(
    uint32_t linesPerWindow = ClientLineThrottle::kLinesPerWindow);

}  // namespace tvx
