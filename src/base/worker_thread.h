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
//
// A detached thread may still be running when the host unloads the module.
// Its body must hold shares of whatever it touches; on Windows each thread
// also holds a reference to the module from its start to its very end, so the
// module's code stays loaded until the last of its threads has left it.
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
  bool attached() const;

  // True while the attached thread's body has not returned.
  bool running() const;

  // Waits up to `timeoutMs` for the body to return; joins and returns true if it
  // did (also when no thread is attached), false if it is still running.
  bool joinFor(uint32_t timeoutMs);

  // Lets a running thread finish on its own.
  void detach();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE of the thread
#else
  struct Completion {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
  };

  std::thread thread_;
  std::shared_ptr<Completion> completion_;
#endif
};

// Bodies of WorkerThreads, attached or detached, that have not returned yet.
int runningWorkerBodies();

}  // namespace tvx
