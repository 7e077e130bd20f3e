#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tvx {

// A thread that can be waited for with a bound, which std::thread cannot.
// A thread that outlives its bound is detached, never terminated: killing a
// thread inside the host's process could leave a lock or the heap held.
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // Joins a finished thread, detaches a running one.
  ~WorkerThread();

  // Starts `body` on a new thread. False when the thread cannot be created.
  // Must not be called while a previous thread is still attached.
  bool start(std::function<void()> body);

  // True when a thread was started and has not been joined or detached.
  bool attached() const { return thread_.joinable(); }

  // True while the attached thread's body has not returned.
  bool running() const;

  // Waits up to `timeoutMs` for the body to return; joins and returns true if it
  // did (also when no thread is attached), false if it is still running.
  bool joinFor(uint32_t timeoutMs);

  // Lets a running thread finish on its own.
  void detach();

 private:
  struct Completion {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
  };

  std::thread thread_;
  std::shared_ptr<Completion> completion_;
};

}  // namespace tvx
