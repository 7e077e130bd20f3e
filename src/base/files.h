#pragma once

#include <string>

namespace tvx {

// The module's folder in the user's application-data area ("...\Tervanix" under
// the roaming AppData folder on Windows, "$XDG_CONFIG_HOME/Tervanix" or
// "~/.config/Tervanix" elsewhere), created when missing. "." when the user's
// folder cannot be found. No trailing separator.
std::string appDataFolder();

// appDataFolder() joined with `fileName` by the platform's separator.
std::string appDataFilePath(const std::string& fileName);

// Reads the whole file into `out` (cleared first). False only when the file
// cannot be opened; a read error later keeps what was read.
bool readWholeFile(const std::string& path, std::string& out);

// Replaces the file's content with `content`, true only when every byte was
// written. The bytes go to a temporary file in the same folder first, which then
// replaces the target, so a failed write never leaves a truncated file where a
// good one stood. If another program holds the target so it cannot be replaced,
// the content is written into it directly. New files are readable by the
// current user only.
bool writeWholeFile(const std::string& path, const std::string& content);

// Deletes the file; true when it is gone afterwards (also when it never existed).
bool deleteFile(const std::string& path);

}  // namespace tvx
