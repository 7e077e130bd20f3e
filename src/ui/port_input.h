#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvx {

inline constexpr char kPortRangeNote[] = "Port must be between 1024 and 65535.";

// The port typed into the window, read the way atoi reads it (leading white
// space and a sign allowed, digits up to the first other character, 0 when
// there are none), but without atoi's overflow: a huge number stays huge
// instead of wrapping into range. Nothing when outside 1024..65535.
std::optional<uint16_t> portFromInput(const std::string& text);

// "Port changed to 5051."
std::string portChangedNote(uint16_t port);

}  // namespace tvx
