#pragma once

#include <string>

namespace tvx {

// UTF-8 to UTF-16 for the Windows interfaces that take wide text (WinHTTP,
// DPAPI). Invalid sequences become U+FFFD. Windows only.
std::wstring utf8ToWide(const std::string& text);

}  // namespace tvx
