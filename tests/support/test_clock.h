#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"

namespace tvx::test {

// A clock that moves only when told to. Installed for the lifetime of the
// object, so tests of throttles and expiries run without sleeping.
class TestClock final : public Clock {
 public:
  explicit TestClock(int64_t wallMillis = 1700000000000LL, uint32_t tick = 1000);
  ~TestClock() override;
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  int64_t wallMillis() override { return wall_.load(); }
  uint32_t tickMillis() override { return tick_.load(); }

  // Moves both clocks forward together.
  void advanceMillis(int64_t millis);
  void setWallMillis(int64_t millis) { wall_.store(millis); }

 private:
  std::atomic<int64_t> wall_;
  std::atomic<uint32_t> tick_;
};

}  // namespace tvx::test
