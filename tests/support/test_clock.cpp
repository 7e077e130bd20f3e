/*
 * Installs itself as the process clock while it exists; advancing moves wall and tick time by the
 * same amount.
 */
#include "support/test_clock.h"

namespace tvx::test {

TestClock::TestClock(int64_t wallMillis, uint32_t tick) : wall_(wallMillis), tick_(tick) {
  setClockForTesting(this);
}

TestClock::~TestClock() {
  setClockForTesting(nullptr);
}

void TestClock::advanceMillis(int64_t millis) {
  wall_.fetch_add(millis);
  tick_.fetch_add(static_cast<uint32_t>(millis));
}

}  // namespace tvx::test
