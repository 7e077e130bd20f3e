#include <windows.h>

#include "base/system_clock.h"

namespace tvx {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;

class WindowsClock final : public Clock {
 public:
  int64_t wallMillis() override {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER value{};
    value.LowPart = ft.dwLowDateTime;
    value.HighPart = ft.dwHighDateTime;
    return (static_cast<int64_t>(value.QuadPart) - kFileTimeUnixEpoch) / 10000;
  }
  uint32_t tickMillis() override { return GetTickCount(); }
};

}  // namespace

Clock& systemClock() {
  // Never destroyed: a detached thread or the unload at process exit may
  // still use it after the module's static objects are gone.
  static WindowsClock& instance = *new WindowsClock();
  return instance;
}

}  // namespace tvx
