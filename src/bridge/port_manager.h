#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// Starts the bridge's server on `port`; on success the bridge's port is set.
bool startServer(uint16_t port, std::string& error);

}  // namespace tvx
