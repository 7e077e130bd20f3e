#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/wake_signal.h"

namespace tvx {

WakeSignal::~WakeSignal() {
  close();
}

bool WakeSignal::open(int& error) {
  close();
  handle_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  error = handle_ < 0 ? errno : 0;
  return handle_ >= 0;
}

void WakeSignal::close() {
  if (handle_ == kInvalidSocket)
    return;
  ::close(handle_);
  handle_ = kInvalidSocket;
}

void WakeSignal::raise() {
  const uint64_t one = 1;
  // A full counter already wakes the waiter; nothing is lost when it refuses.
  [[maybe_unused]] const ssize_t written = write(handle_, &one, sizeof one);
}

void WakeSignal::clear() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(handle_, &count, sizeof count);
}

}  // namespace tvx
