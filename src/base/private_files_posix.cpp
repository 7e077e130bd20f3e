/*
 * Opens and creates the POSIX private files. Folders are checked for ownership and then handed
 * back as open descriptors, so later openat calls act on the very folder that was checked.
 * openPrivateFolder builds on openOwnFolder by creating missing folders and closing access to
 * others. createTemporaryFile builds on createPrivateFile by adding a random name, and
 * createPrivateFile only ever creates new files.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/encoding.h"
#include "base/log_queue.h"
#include "base/private_files.h"

namespace tvx {
namespace {

// 12 random bytes: 16 characters no other user can guess ahead of the write.
constexpr uint64_t kTemporarySuffixBytes = 12;

// mkdir -p: a fresh XDG_CONFIG_HOME or XDG_DATA_HOME may not exist yet.
void makeFolders(const std::string& path) {
  // Starting the search at index 1 skips the leading '/'. For example, "/a/b/c" tries mkdir of
  // "/a" and "/a/b", then "/a/b/c". Errors such as EEXIST are ignored; openOwnFolder checks the
  // outcome.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(path.c_str(), 0700);
}

}  // namespace

int openOwnFolder(const std::string& folder) {
  // lstat sees a symbolic link itself, whose owner is checked here because open would follow it.
  struct stat link {};
  if (::lstat(folder.c_str(), &link) != 0)
    return -1;
  if (S_ISLNK(link.st_mode) && link.st_uid != ::geteuid()) {
    errno = EPERM;
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat info {};
  // The ownership check runs on the opened descriptor, so the folder checked is the one returned.
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

int openPrivateFolder(const std::string& folder) {
  makeFolders(folder);
  const int fd = openOwnFolder(folder);
  if (fd < 0) {
    // errno is saved before postLog, which may change it, and restored for the caller.
    const int error = errno;
    if (error == EPERM)
      postLog(kLogError, "Tervanix Bridge: " + folder + " belongs to another user; it is not used");
    errno = error;
    return -1;
  }
  struct stat info {};
  // Any group or other permission bit triggers a chmod to 0700; a folder already private is left
  // untouched.
  if (::fstat(fd, &info) != 0 || ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int createPrivateFile(int folder, const std::string& name) {
  // O_EXCL with O_CREAT fails when anything exists at the name. O_NOFOLLOW refuses a link.
  return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int createTemporaryFile(int folder, const std::string& name, std::string& temporaryName) {
  // 12 random bytes encode to 16 URL-safe characters. An empty suffix means no random source
  // answered, reported as EIO.
  const std::string suffix = randomBase64Url(kTemporarySuffixBytes);
  if (suffix.empty()) {
    errno = EIO;
    return -1;
  }
  temporaryName = name + "." + suffix + ".tmp";
  return createPrivateFile(folder, temporaryName);
}

}  // namespace tvx
