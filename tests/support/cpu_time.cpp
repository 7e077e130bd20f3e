/*
 * Measures other threads' CPU use against a fresh thread that spins until it has 100 ms of its own
 * CPU time, subtracting the spinner's share from the process total.
 */
#include "support/cpu_time.h"

#include <thread>

namespace tvx::test {

double otherThreadsBusyShare() {
  using namespace std::chrono;
  const microseconds processBefore = processCpuTime();
  microseconds spinnerCpu{0};
  // The test's own thread waits in the join meanwhile.
  std::thread spinner([&spinnerCpu] {
    const microseconds begun = threadCpuTime();
    const auto giveUp = steady_clock::now() + seconds(20);
    while (spinnerCpu < milliseconds(100) && steady_clock::now() < giveUp)
      spinnerCpu = threadCpuTime() - begun;
  });
  spinner.join();
  const microseconds others = processCpuTime() - processBefore - spinnerCpu;
  // Dividing by at least 1 avoids a zero divisor if the spinner recorded no CPU time before giving
  // up.
  return static_cast<double>(others.count()) /
         static_cast<double>(spinnerCpu.count() > 0 ? spinnerCpu.count() : 1);
}

}  // namespace tvx::test
