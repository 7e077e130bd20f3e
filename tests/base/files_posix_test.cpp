#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "support/scratch_folder.h"

namespace tvx {
namespace {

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

TEST(WriteWholeFilePosix, FailedWriteKeepsTheLastGoodFile) {
  test::ScratchFolder folder;
  const std::string path = folder.file("sierra_auth.json");
  ASSERT_TRUE(writeWholeFile(path, "last good content"));
  withFileSizeLimit(1000, [&] { EXPECT_FALSE(writeWholeFile(path, std::string(5000, 'n'))); });
  std::string out;
  ASSERT_TRUE(readWholeFile(path, out));
  EXPECT_EQ(out, "last good content");
  // No temporary file is left behind.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(WriteWholeFilePosix, FilesAreReadableByTheOwnerOnly) {
  test::ScratchFolder folder;
  const std::string path = folder.file("private.json");
  ASSERT_TRUE(writeWholeFile(path, "secret"));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tvx
