#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "auth/browser_launcher.h"
#include "base/files.h"
#include "support/scratch_folder.h"

namespace tvx {
namespace {

// Puts a folder of our own first on PATH for one test.
class PathPrefix {
 public:
  explicit PathPrefix(const std::string& folder)
      : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", (folder + ":" + old_).c_str(), 1);
  }
  ~PathPrefix() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// An xdg-open that records its arguments, one per line, and exits with `status`.
void writeXdgOpen(const test::ScratchFolder& folder, int status) {
  const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                             folder.file("args") + "'\nexit " + std::to_string(status) + "\n";
  ASSERT_TRUE(writeWholeFile(folder.file("xdg-open"), script));
  ASSERT_EQ(::chmod(folder.file("xdg-open").c_str(), 0700), 0);
}

TEST(SystemBrowser, HandsTheAddressToXdgOpenAsOneArgumentWithoutAShell) {
  test::ScratchFolder folder;
  writeXdgOpen(folder, 0);
  PathPrefix path(folder.path());
  // Characters a shell would act on reach xdg-open untouched.
  const std::string address =
      "https://login.example/authorize?a=1&b=$(touch " + folder.file("pwned") + ");c='x' d";
  EXPECT_TRUE(systemBrowser().open(address));
  std::string args;
  ASSERT_TRUE(readWholeFile(folder.file("args"), args));
  EXPECT_EQ(args, address + "\n");
  std::string none;
  EXPECT_FALSE(readWholeFile(folder.file("pwned"), none));
}

TEST(SystemBrowser, FailsWhenXdgOpenFailsOrIsMissing) {
  test::ScratchFolder folder;
  writeXdgOpen(folder, 3);
  {
    PathPrefix path(folder.path());
    EXPECT_FALSE(systemBrowser().open("https://login.example/"));
  }
  test::ScratchFolder empty;
  const std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(systemBrowser().open("https://login.example/"));
  setenv("PATH", old.c_str(), 1);
}

// The letter of a process's state in /proc ('Z' for a zombie), or 0 when the
// process is gone.
char processState(const std::string& pid) {
  std::string stat;
  if (!readWholeFile("/proc/" + pid + "/stat", stat) || stat.rfind(") ") == std::string::npos)
    return 0;
  return stat[stat.rfind(") ") + 2];
}

TEST(SystemBrowser, AnXdgOpenThatStaysCountsAsOpenedAndIsCollectedLater) {
  test::ScratchFolder folder;
  const std::string script = "#!/bin/sh\necho $$ > '" + folder.file("pid") + "'\nsleep 6\n";
  ASSERT_TRUE(writeWholeFile(folder.file("xdg-open"), script));
  ASSERT_EQ(::chmod(folder.file("xdg-open").c_str(), 0700), 0);
  PathPrefix path(folder.path());
  EXPECT_TRUE(systemBrowser().open("https://login.example/"));  // after 5 s
  std::string pid;
  ASSERT_TRUE(readWholeFile(folder.file("pid"), pid));
  pid.erase(pid.find_last_not_of("\n") + 1);
  // It ends a second later and waits as a zombie to be collected ...
  for (int i = 0; i < 300 && processState(pid) != 'Z'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(processState(pid), 'Z');
  // ... which the next launch does.
  writeXdgOpen(folder, 0);
  EXPECT_TRUE(systemBrowser().open("https://login.example/"));
  EXPECT_EQ(processState(pid), 0);
}

}  // namespace
}  // namespace tvx
