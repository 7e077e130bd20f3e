#pragma once

#include <chrono>

namespace tvx::test {

// CPU time used so far by the whole process, and by the calling thread.
std::chrono::microseconds processCpuTime();
std::chrono::microseconds threadCpuTime();

// How busy the process's other threads are, as a share of the CPU time a
// thread that never waits gets meanwhile (measured by running one until it
// had a tenth of a second, or 20 s went by): about 1 or more while one of
// them spins, however loaded the machine is, and near 0 while they wait.
double otherThreadsBusyShare();

}  // namespace tvx::test
