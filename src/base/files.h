#pragma once

#include <string>

namespace tvx {

// The module's folder in the user's application-data area ("...\Tervanix" under
// the roaming AppData folder on Windows, "$XDG_CONFIG_HOME/Tervanix" or
// "~/.config/Tervanix" elsewhere), created when missing. "." when the user's
// folder cannot be found. No trailing separator. On POSIX the folder must be
// the user's own: one that others may enter is closed to them (0700), and one
// that belongs to another user, or a link of another user's standing for it,
// is logged and refused by the file operations below.
std::string appDataFolder();

// appDataFolder() joined with `fileName` by the platform's separator.
std::string appDataFilePath(const std::string& fileName);

// Reads the whole file into `out` (cleared first). False only when the file
// cannot be opened; a read error later keeps what was read. On POSIX a file
// that belongs to another user, or stands in another user's folder, counts as
// one that cannot be opened: its content is theirs to choose.
bool readWholeFile(const std::string& path, std::string& out);

// Replaces the file's content with `content`, true only when every byte was
// written. The bytes go to a temporary file in the same folder first, which then
// replaces the target, so a failed write never leaves a truncated file where a
// good one stood. If another program holds the target so it cannot be replaced,
// the content is written into it directly. New files are readable by the
// current user only. On POSIX the temporary file gets an unpredictable name and
// is made only where nothing stands yet, the folder must be the user's own, and
// the direct write goes only into a regular file of the user's, never through
// a link.
bool writeWholeFile(const std::string& path, const std::string& content);

// Deletes the file; true when it is gone afterwards (also when it never existed).
bool deleteFile(const std::string& path);

}  // namespace tvx
