#pragma once

#include <string>

namespace tvx {

// POSIX only: where the user's private files (the credential file, its key, the
// status file) may stand, and how they are made. Folders are handed around as
// open descriptors, so what was checked is what is written to.

// Opens `folder` when it belongs to the current user: -1 with errno set
// otherwise, EPERM when the folder, or a link standing for it, belongs to
// another user (who could read, swap or plant files in it, or point the link
// elsewhere at any time).
int openOwnFolder(const std::string& folder);

// openOwnFolder for a folder that holds private files: made with its missing
// parents (mode 0700) first, and closed to others (0700) when it is the user's
// own but open to them. A folder refused as another user's is logged.
int openPrivateFolder(const std::string& folder);

// Creates `name` in the open folder for writing, mode 0600, only when nothing
// stands there yet: whatever does, a link another user planted included, is
// never opened (EEXIST). The descriptor, or -1 with errno set.
int createPrivateFile(int folder, const std::string& name);

// createPrivateFile under an unpredictable name: `name`, a random suffix,
// ".tmp". Sets `temporaryName`; -1 with errno set when no file was made.
int createTemporaryFile(int folder, const std::string& name, std::string& temporaryName);

}  // namespace tvx
