#pragma once

// POSIX tests of the module's private files: the environment that points at
// them, a disk that fills up, and files that belong to another user.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tvx::test {

// Sets an environment variable (XDG_CONFIG_HOME, XDG_DATA_HOME) for one test
// and puts back what was there.
class EnvironmentOverride {
 public:
  EnvironmentOverride(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentOverride() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Runs `body` with the process's file-size limit lowered, so writes beyond
// `bytes` fail part-way the way a full disk makes them fail.
template <typename Body>
void withFileSizeLimit(rlim_t bytes, Body body) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit lowered = saved;
  lowered.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &lowered);
  body();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);
}

// "nobody": the other user whose files the tests plant.
inline constexpr uid_t kOtherUser = 65534;

// Only root can give a file to another user; elsewhere those tests skip.
inline bool canGiveFilesAway() {
  return ::geteuid() == 0;
}
inline constexpr char kNeedsRoot[] =
    "needs root: only root can make a file or folder that belongs to another user";

// Gives `path` (a link itself, not what it points to) to the other user.
inline bool giveToOtherUser(const std::string& path) {
  return ::lchown(path.c_str(), kOtherUser, kOtherUser) == 0;
}

inline mode_t modeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return 0;
  return info.st_mode & 07777;
}

}  // namespace tvx::test
