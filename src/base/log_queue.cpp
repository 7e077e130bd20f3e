#include "base/log_queue.h"

#include <deque>
#include <mutex>

namespace tvx {
namespace {

constexpr size_t kMaxPending = 2000;
constexpr size_t kHostPieceBytes = 1000;

struct LogEntry {
  int level;
  std::string text;
};

struct LogQueue {
  std::mutex lock;
  std::deque<LogEntry> entries;
};

// Created on first use by whichever thread posts or drains first and never
// destroyed: a detached thread, or the unload at process exit (which runs
// after the module's static objects are destroyed), may still post.
LogQueue& logQueue() {
  static LogQueue& queue = *new LogQueue();
  return queue;
}

}  // namespace

void postLog(int level, const std::string& text) {
  LogQueue& queue = logQueue();
  std::lock_guard<std::mutex> hold(queue.lock);
  if (queue.entries.size() > kMaxPending) {
    queue.entries.pop_front();
  }
  queue.entries.push_back(LogEntry{level, text});
}

void drainLogToHost(HostLogFunction hostLog, void* context) {
  std::deque<LogEntry> pending;
  {
    LogQueue& queue = logQueue();
    std::lock_guard<std::mutex> hold(queue.lock);
    pending.swap(queue.entries);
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

}  // namespace tvx
