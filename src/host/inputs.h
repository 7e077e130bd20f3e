#pragma once

#include <cstdint>

namespace tvx {

// The study's inputs, by the host's input number.
enum InputIndex : int32_t { kInputPort = 0, kInputOpenWindow = 1, kInputDirectionMode = 2 };

}  // namespace tvx
