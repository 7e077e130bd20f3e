#pragma once

#include <windows.h>

#include <vector>

namespace tvx::test {

// The top-level windows of the calling thread whose class is `className`, in
// the order the system lists them.
std::vector<HWND> threadWindowsOfClass(const char* className);

}  // namespace tvx::test
