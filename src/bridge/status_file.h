#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// bridge.json in the application-data folder, shared with the Tervanix desktop
// app, which runs a bridge of its own.
std::string statusFilePath();

// The file's exact bytes: five CR LF separated lines, no line break at the end.
std::string statusFileText(uint16_t port, bool active, const std::string& stamp);

// Writes the file stamped now; a failure is logged, never returned.
void writeStatusFile(uint16_t port, bool active);

// True when the file says that an active bridge holds exactly this port.
bool portHeldByDesktopApp(uint16_t port);

}  // namespace tvx
