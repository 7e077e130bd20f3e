#pragma once

#include "base/clock.h"

namespace tvx {

// The operating system's clocks (GetSystemTime / GetTickCount on Windows,
// clock_gettime on POSIX).
Clock& systemClock();

}  // namespace tvx
