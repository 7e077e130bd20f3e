#pragma once

#include <string>
#include <string_view>

// The pieces every JSON text of the bridge is assembled from. There is no
// document model: callers concatenate key fragments with these outputs and
// write true, false and null themselves.

namespace tvx {

// The body of a JSON string literal for `text`, without the surrounding
// quotes. Bytes are opaque: 0x7F and bytes from 0x80 pass through unchanged.
std::string jsonEscape(std::string_view text);

// `text` escaped and put in double quotes; an empty text gives "".
std::string jsonQuote(std::string_view text);

// The shortest of the %.15g, %.16g and %.17g texts that reads back as
// exactly `value`, with the exponent marker upper-case and ".0" added to
// integral values not in exponent form. NaN and the infinities are written as
// the bare words NaN, Infinity and -Infinity. The decimal separator is always
// a full stop, whatever the process locale.
std::string jsonNumber(double value);

// Appending forms of the above, so a message is built in one string.
void appendJsonQuoted(std::string& out, std::string_view text);
void appendJsonNumber(std::string& out, double value);

}  // namespace tvx
