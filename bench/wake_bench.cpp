// What raising the server thread's wake-up costs the thread that raises it,
// the study thread's one system call an update: a thread waits on a
// WakeSignal as the server thread does, and another raises it once every
// millisecond, as chart updates would, timing each raise. Run with the waiter
// on the raiser's core and on the other one. Prints figures, checks nothing.
//
//   build/bench/bin/wake_bench [RAISES]

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/socket_io.h"
#include "base/wake_signal.h"

namespace {

using Clock = std::chrono::steady_clock;

void pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0)
    std::perror("sched_setaffinity");
}

double percentile(std::vector<double>& values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

void run(int waiterCpu, int raises) {
  tvx::WakeSignal wake;
  int error = 0;
  if (!wake.open(error)) {
    std::fprintf(stderr, "wake_bench: the wake-up could not be opened (%d)\n", error);
    std::exit(1);
  }
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    pinTo(waiterCpu);
    std::vector<tvx::WatchedSocket> watched{tvx::WatchedSocket{wake.handle()}};
    while (!done.load()) {
      watched[0].readable = false;
      if (tvx::waitSockets(watched, 200) > 0 && watched[0].readable)
        wake.clear();
    }
  });
  pinTo(0);
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(raises));
  for (int i = 0; i < raises; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto begun = Clock::now();
    wake.raise();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begun).count());
  }
  done.store(true);
  wake.raise();
  waiter.join();
  std::printf("waiter on core %d: raise p50 %.2f us, p90 %.2f us, p99 %.2f us (%d raises)\n",
              waiterCpu, percentile(micros, 0.5), percentile(micros, 0.9), percentile(micros, 0.99),
              raises);
}

}  // namespace

int main(int argc, char** argv) {
  const int raises = argc > 1 ? std::atoi(argv[1]) : 3000;
  if (raises < 1) {
    std::fprintf(stderr, "usage: wake_bench [RAISES]  (RAISES: a whole number above 0)\n");
    return 2;
  }
  if (!tvx::socketLibraryStart())
    return 1;
  std::printf("the raiser on core 0, one raise a millisecond\n");
  run(0, raises);
  run(1, raises);
  tvx::socketLibraryRelease();
  return 0;
}
