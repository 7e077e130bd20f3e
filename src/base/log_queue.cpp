#include "base/log_queue.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "base/clock.h"

namespace tvx {
namespace {

constexpr size_t kMaxPending = 2000;
constexpr size_t kHostPieceBytes = 1000;

struct LogEntry {
  int level;
  bool fromClient;
  std::string text;
};

struct LogQueue {
  std::mutex lock;  // innermost: guards everything below
  std::deque<LogEntry> entries;
  size_t clientEntries = 0;  // how many of `entries` are client lines
  ClientLineThrottle clientLines;
};

// Created on first use by whichever thread posts or drains first and never
// destroyed: a detached thread, or the unload at process exit (which runs
// after the module's static objects are destroyed), may still post.
LogQueue& logQueue() {
  static LogQueue& queue = *new LogQueue();
  return queue;
}

// Lock held. Makes room for one more line when more than the bound are
// pending: a client line goes first, the oldest; an own line only to make room
// for another own line. False when the new line is a client's and only own
// lines are pending.
bool makeRoom(LogQueue& queue, bool forClient) {
  if (queue.entries.size() <= kMaxPending)
    return true;
  if (queue.clientEntries > 0) {
    auto oldest = std::find_if(queue.entries.begin(), queue.entries.end(),
                               [](const LogEntry& entry) { return entry.fromClient; });
    queue.entries.erase(oldest);
    --queue.clientEntries;
    queue.clientLines.leaveOut(clock().tickMillis());
    return true;
  }
  if (forClient)
    return false;
  queue.entries.pop_front();
  return true;
}

// Lock held.
void appendClientLine(LogQueue& queue, int level, const std::string& text, uint32_t tick) {
  if (!makeRoom(queue, true)) {
    queue.clientLines.leaveOut(tick);
    return;
  }
  queue.entries.push_back(LogEntry{level, true, text});
  ++queue.clientEntries;
}

// Lock held. The summary is a client line like those it counts.
void postSummaryIfDue(LogQueue& queue, uint32_t tick) {
  const uint32_t leftOut = queue.clientLines.closeEndedWindow(tick);
  if (leftOut > 0)
    appendClientLine(queue, kLogInfo, leftOutSummaryLine(leftOut), tick);
}

}  // namespace

void postLog(int level, const std::string& text) {
  LogQueue& queue = logQueue();
  std::lock_guard<std::mutex> hold(queue.lock);
  makeRoom(queue, false);
  queue.entries.push_back(LogEntry{level, false, text});
}

void postClientLog(int level, const std::string& text) {
  LogQueue& queue = logQueue();
  std::lock_guard<std::mutex> hold(queue.lock);
  // Read under the lock, so the throttle sees ticks in the order of its calls
  // (a tick read before the lock could be older than the window's start).
  const uint32_t tick = clock().tickMillis();
  postSummaryIfDue(queue, tick);
  if (queue.clientLines.admit(tick))
    appendClientLine(queue, level, text, tick);
}

void drainLogToHost(HostLogFunction hostLog, void* context) {
  std::deque<LogEntry> pending;
  {
    LogQueue& queue = logQueue();
    std::lock_guard<std::mutex> hold(queue.lock);
    postSummaryIfDue(queue, clock().tickMillis());
    pending.swap(queue.entries);
    queue.clientEntries = 0;
  }
  std::string piece;
  for (const LogEntry& entry : pending) {
    const int showLog = entry.level == kLogError ? 1 : 0;
    size_t offset = 0;
    do {
      piece.assign(entry.text, offset, kHostPieceBytes);
      hostLog(context, piece.c_str(), showLog);
      offset += kHostPieceBytes;
    } while (offset < entry.text.size());
  }
}

void resetClientLineThrottleForTesting(uint32_t linesPerWindow) {
  LogQueue& queue = logQueue();
  std::lock_guard<std::mutex> hold(queue.lock);
  queue.clientLines = ClientLineThrottle(linesPerWindow);
}

}  // namespace tvx
