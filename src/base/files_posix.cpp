#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "base/private_files.h"

namespace tvx {
namespace {

bool writeAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// A path split where the file operations need it: the folder they check and
// open, the name they use inside it.
struct FolderAndName {
  std::string folder;
  std::string name;
};

FolderAndName splitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The fall-back when the target cannot be replaced: its content is rewritten in
// place, but only in a regular file of the user's own that is reached without
// following a link, so nothing another user planted there is written through.
bool writeDirectly(int folder, const std::string& name, const std::string& content) {
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, 0) == 0 && writeAll(fd, content) &&
            ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// Writes `content` to a new file under an unpredictable name beside `name` and
// puts it in its place; the temporary file never outlives a failure.
bool replaceFile(int folder, const std::string& name, const std::string& content) {
  std::string temp;
  const int fd = createTemporaryFile(folder, name, temp);
  if (fd < 0)
    return false;
  bool written = writeAll(fd, content) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (written && ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0)
    return true;
  ::unlinkat(folder, temp.c_str(), 0);
  return written && writeDirectly(folder, name, content);
}

}  // namespace

std::string appDataFolder() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.config";
  } else {
    return ".";
  }
  std::string folder = base + "/Tervanix";
  const int fd = openPrivateFolder(folder);
  if (fd >= 0)
    ::close(fd);
  return folder;
}

std::string appDataFilePath(const std::string& fileName) {
  return appDataFolder() + "/" + fileName;
}

bool readWholeFile(const std::string& path, std::string& out) {
  out.clear();
  const FolderAndName parts = splitPath(path);
  const int folder = openOwnFolder(parts.folder);
  if (folder < 0)
    return false;
  const int fd = ::openat(folder, parts.name.c_str(), O_RDONLY | O_CLOEXEC);
  ::close(folder);
  if (fd < 0)
    return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EPERM;
    return false;
  }
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool writeWholeFile(const std::string& path, const std::string& content) {
  const FolderAndName parts = splitPath(path);
  const int folder = openOwnFolder(parts.folder);
  if (folder < 0)
    return false;
  const bool written = replaceFile(folder, parts.name, content);
  ::close(folder);
  return written;
}

bool deleteFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace tvx
