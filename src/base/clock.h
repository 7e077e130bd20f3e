#pragma once

#include <cstdint>

namespace tvx {

// Every timeout, throttle and expiry in the module reads time through this
// interface, so tests can move time forward instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock, UTC, milliseconds since 1970-01-01T00:00:00Z.
  virtual int64_t wallMillis() = 0;
  // Monotonic millisecond counter; only differences are meaningful. Wraps like
  // a 32-bit tick count so that interval arithmetic is the same everywhere.
  virtual uint32_t tickMillis() = 0;
};

// The clock in force: the system clock unless a test installed another.
Clock& clock();

// Installs `replacement` (nullptr restores the system clock). Not thread-safe
// with respect to concurrent readers: install before starting the code under test.
void setClockForTesting(Clock* replacement);

// Wall-clock seconds since 1970 UTC; the unit of token expiry times.
inline int64_t nowSeconds() {
  return clock().wallMillis() / 1000;
}

}  // namespace tvx
