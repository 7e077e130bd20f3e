#include "bridge/status_file.h"

#include <cstdlib>

#include "base/files.h"
#include "base/log_queue.h"
#include "base/utc_time.h"
#include "json/field_reader.h"
#include "json/json_writer.h"

namespace tvx {

std::string statusFilePath() {
  // Found once, at the first start: at module unload the shell may not be safe
  // to call any more, and the file is rewritten there. Never destroyed: at
  // process exit the unload runs after the module's static objects are gone.
  static const std::string& path = *new std::string(appDataFilePath("bridge.json"));
  return path;
}

std::string statusFileText(uint16_t port, bool active, const std::string& stamp) {
  return "{\r\n  \"port\": " + std::to_string(port) +
         ",\r\n  \"active\": " + (active ? "true" : "false") +
         ",\r\n  \"lastUpdated\": " + jsonQuote(stamp) + "\r\n}";
}

void writeStatusFile(uint16_t port, bool active) {
  const std::string path = statusFilePath();
  if (!writeWholeFile(path, statusFileText(port, active, utcNowStamp()))) {
    postLog(kLogWarning, "Tervanix Bridge: could not write " + path);
  }
}

bool portHeldByDesktopApp(uint16_t port) {
  std::string text;
  if (!readWholeFile(statusFilePath(), text))
    return false;
  if (getStringField(text, "active") != "true")
    return false;
  const std::string portText = getStringField(text, "port");
  const auto filePort = static_cast<uint32_t>(std::strtol(portText.c_str(), nullptr, 10));
  return filePort == port;
}

}  // namespace tvx
