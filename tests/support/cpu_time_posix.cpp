/*
 * Reads the process and thread CPU-time clocks through clock_gettime and converts them to
 * microseconds.
 */
#include <time.h>

#include "support/cpu_time.h"

namespace tvx::test {
namespace {

std::chrono::microseconds clockTime(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  // Nanoseconds are truncated to whole microseconds before being added to the seconds.
  return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace

std::chrono::microseconds processCpuTime() {
  return clockTime(CLOCK_PROCESS_CPUTIME_ID);
}

std::chrono::microseconds threadCpuTime() {
  return clockTime(CLOCK_THREAD_CPUTIME_ID);
}

}  // namespace tvx::test
