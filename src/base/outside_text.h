#pragma once

#include <cstddef>
#include <string>

namespace tvx {

// Outside text kept for a log line or the window is cut here, "..." appended.
inline constexpr size_t kOutsideTextMaxBytes = 200;

// Text that came from outside the module (a client's message, the browser's
// callback, the identity provider's reply), made safe to show in one log line
// or the window: every control byte (0x00-0x1F, 0x7F) becomes a visible escape
// ("\n", "\r", "\t", else "\x01"), so it can never start a line of its own;
// every Unicode format character that could disguise the text around it (the
// bidirectional controls U+202A-U+202E and U+2066-U+2069, U+200B-U+200F,
// U+FEFF) becomes "\u" and four hexadecimal digits ("\u202e"); and the result
// is cut to at most 200 bytes, never inside an escape or a UTF-8 character,
// with "..." appended when anything was cut. Other bytes pass as they are.
std::string escapeOutsideText(const std::string& text);

}  // namespace tvx
