/*
 * Converts UTF-8 to UTF-16 by asking the system for the length and then converting into a string
 * of that size; a failed length gives an empty string.
 */
#include <windows.h>

#include "base/wide_text.h"

namespace tvx {

std::wstring utf8ToWide(const std::string& text) {
  if (text.empty())
    return std::wstring();
  const int length = static_cast<int>(text.size());
  int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (units <= 0)
    return std::wstring();
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), units);
  return wide;
}

}  // namespace tvx
