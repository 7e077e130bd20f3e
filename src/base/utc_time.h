#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// "YYYY-MM-DDTHH:MM:SS.mmm0000Z" of the current UTC time (28 characters): the
// feeds' registeredAt and the status file's lastUpdated.
std::string utcNowStamp();

// "YYYY-MM-DDTHH:MM:SSZ" of seconds since 1970 UTC: the stored token expiry.
std::string utcStampFromSeconds(int64_t seconds);

// Reads "Y-M-DTh:m:s" (anything after the seconds is ignored) as UTC, carrying
// out-of-range fields into the next unit. 0 when the text cannot be read or
// lies outside 1970-01-01 .. 3000-12-31T23:59:59.
int64_t parseUtcStamp(const std::string& text);

}  // namespace tvx
