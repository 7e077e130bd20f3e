#include <windows.h>

#include <memory>
#include <utility>

#include "base/worker_count.h"
#include "base/worker_thread.h"

namespace tvx {
namespace {

struct ThreadStart {
  std::function<void()> body;
  HMODULE module = nullptr;  // our reference to the module the body runs in
};

DWORD WINAPI workerMain(LPVOID parameter) {
  HMODULE module;
  {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    module = start->module;
    start->body();
  }  // everything the body held is released while its code is still loaded
  workerBodyEnded();
  // The module may be unloaded as soon as its reference goes, so dropping it
  // and leaving the thread must be one call that does not return here.
  if (module != nullptr)
    FreeLibraryAndExitThread(module, 0);
  return 0;
}

HANDLE asHandle(void* handle) {
  return static_cast<HANDLE>(handle);
}

}  // namespace

// Closing the handle joins a finished thread and lets a running one go.
WorkerThread::~WorkerThread() {
  detach();
}

bool WorkerThread::start(std::function<void()> body) {
  if (handle_ != nullptr)
    return false;
  auto start = std::make_unique<ThreadStart>();
  start->body = std::move(body);
  // Taken here, before the thread exists, so no unload can come in between.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&workerMain), &start->module)) {
    start->module = nullptr;
  }
  const HMODULE module = start->module;
  workerBodyStarted();
  HANDLE thread = CreateThread(nullptr, 0, workerMain, start.get(), 0, nullptr);
  if (thread == nullptr) {
    workerBodyEnded();
    if (module != nullptr)
      FreeLibrary(module);
    return false;
  }
  start.release();  // the thread owns it now
  handle_ = thread;
  return true;
}

bool WorkerThread::attached() const {
  return handle_ != nullptr;
}

bool WorkerThread::running() const {
  return handle_ != nullptr && WaitForSingleObject(asHandle(handle_), 0) == WAIT_TIMEOUT;
}

bool WorkerThread::joinFor(uint32_t timeoutMs) {
  if (handle_ == nullptr)
    return true;
  if (WaitForSingleObject(asHandle(handle_), timeoutMs) != WAIT_OBJECT_0)
    return false;
  CloseHandle(asHandle(handle_));
  handle_ = nullptr;
  return true;
}

void WorkerThread::detach() {
  if (handle_ == nullptr)
    return;
  CloseHandle(asHandle(handle_));
  handle_ = nullptr;
}

}  // namespace tvx
