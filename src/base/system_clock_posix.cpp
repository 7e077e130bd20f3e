#include <time.h>

#include "base/system_clock.h"

namespace tvx {
namespace {

class PosixClock final : public Clock {
 public:
  int64_t wallMillis() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  uint32_t tickMillis() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
  }
};

}  // namespace

Clock& systemClock() {
  // Never destroyed: a detached thread or the unload at process exit may
  // still use it after the module's static objects are gone.
  static PosixClock& instance = *new PosixClock();
  return instance;
}

}  // namespace tvx
