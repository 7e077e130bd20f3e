#pragma once

#include <string>

namespace tvx {

enum LogLevel : int { kLogInfo = 0, kLogWarning = 1, kLogError = 2 };

// The host's message log may only be written from inside a study call, so every
// thread posts here and the study function drains the queue on each call.
// The queue's lock is the innermost lock of the module: posting while holding
// any other lock is allowed.

// Appends one line (composed whole by the caller). When more than 2000 lines
// are pending, the oldest is dropped first.
void postLog(int level, const std::string& text);

// The host's add-to-message-log operation: NUL-terminated text and a flag that
// brings the log into view.
using HostLogFunction = void (*)(void* context, const char* text, int showLog);

// Moves every pending line out under the lock, then writes each to the host in
// pieces of at most 1000 bytes, with no lock held. Error lines ask the host to
// show its log.
void drainLogToHost(HostLogFunction hostLog, void* context);

}  // namespace tvx
