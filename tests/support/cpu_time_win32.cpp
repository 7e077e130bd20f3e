/*
 * Takes process and thread CPU time from the Windows time queries as kernel plus user time,
 * returning zero when a query fails.
 */
#include <windows.h>

#include "support/cpu_time.h"

namespace tvx::test {
namespace {

std::chrono::microseconds kernelPlusUser(const FILETIME& kernel, const FILETIME& user) {
  const auto hundredNanos = [](const FILETIME& t) {
    // A FILETIME holds a count of 100-nanosecond units split into two 32-bit halves. Joining them
    // and dividing the sum by 10 gives microseconds, so 25 units become 2 µs.
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return std::chrono::microseconds((hundredNanos(kernel) + hundredNanos(user)) / 10);
}

}  // namespace

std::chrono::microseconds processCpuTime() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
    return std::chrono::microseconds(0);
  return kernelPlusUser(kernel, user);
}

std::chrono::microseconds threadCpuTime() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
    return std::chrono::microseconds(0);
  return kernelPlusUser(kernel, user);
}

}  // namespace tvx::test
