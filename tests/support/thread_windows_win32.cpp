/*
 * Lists the calling thread's top-level windows whose class name matches exactly: EnumThreadWindows
 * calls collectIfOfClass for each window, passing a Search through the LPARAM, and returning TRUE
 * keeps the enumeration going.
 */
#include "support/thread_windows_win32.h"

#include <cstring>

namespace tvx::test {
namespace {

struct Search {
  const char* className;
  std::vector<HWND> found;
};

BOOL CALLBACK collectIfOfClass(HWND window, LPARAM searchAddress) {
  auto& search = *reinterpret_cast<Search*>(searchAddress);
  // Class names longer than 63 characters are cut off and so never match.
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  if (std::strcmp(name, search.className) == 0)
    search.found.push_back(window);
  return TRUE;
}

}  // namespace

std::vector<HWND> threadWindowsOfClass(const char* className) {
  Search search{className, {}};
  EnumThreadWindows(GetCurrentThreadId(), collectIfOfClass, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace tvx::test
