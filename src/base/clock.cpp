/*
 * Picks the clock in force, the replacement a test installed or else systemClock().
 */
#include "base/clock.h"

#include <atomic>

#include "base/system_clock.h"

namespace tvx {
namespace {

std::atomic<Clock*> replacementClock{nullptr};

}  // namespace

Clock& clock() {
  // The acquire load pairs with the release store in setClockForTesting.
  Clock* replacement = replacementClock.load(std::memory_order_acquire);
  return replacement ? *replacement : systemClock();
}

void setClockForTesting(Clock* replacement) {
  replacementClock.store(replacement, std::memory_order_release);
}

}  // namespace tvx
