/*
 * Implements WorkerThread over std::thread plus a shared completion record. After the body
 * returns, the thread sets the record's done flag under its mutex, and running and joinFor read or
 * wait on that flag. The record is shared, so a detached thread can still set it after the object
 * has let go.
 */
#include "base/worker_thread.h"

#include <chrono>
#include <system_error>

#include "base/worker_count.h"

namespace tvx {

WorkerThread::~WorkerThread() {
  if (!thread_.joinable())
    return;
  if (running()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool WorkerThread::start(std::function<void()> body) {
  if (thread_.joinable())
    return false;
  auto completion = std::make_shared<Completion>();
  // Counted before the thread exists, so its end can never come before its start; the catch undoes
  // the count.
  workerBodyStarted();
  try {
    thread_ = std::thread([completion, body = std::move(body)]() mutable {
      body();
      body = nullptr;  // what the body holds goes before the thread counts as ended
      workerBodyEnded();
      std::lock_guard<std::mutex> hold(completion->lock);
      completion->done = true;
      completion->ended.notify_all();
    });
  } catch (const std::system_error&) {
    workerBodyEnded();
    return false;
  }
  completion_ = std::move(completion);
  return true;
}

bool WorkerThread::attached() const {
  return thread_.joinable();
}

bool WorkerThread::running() const {
  if (!thread_.joinable())
    return false;
  // completion_ is set whenever thread_ is joinable: start assigns both, and joinFor and detach
  // clear it only after joining or detaching.
  std::lock_guard<std::mutex> hold(completion_->lock);
  return !completion_->done;
}

bool WorkerThread::joinFor(uint32_t timeoutMs) {
  if (!thread_.joinable())
    return true;
  {
    std::unique_lock<std::mutex> hold(completion_->lock);
    if (!completion_->ended.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                     [this] { return completion_->done; })) {
      return false;
    }
  }
  thread_.join();
  completion_.reset();
  return true;
}

void WorkerThread::detach() {
  if (thread_.joinable())
    thread_.detach();
  completion_.reset();
}

}  // namespace tvx
