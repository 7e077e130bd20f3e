/*
 * Checks the Windows case where another handle holds the target open. When that handle allows
 * writing, the content goes into the file in place. When it allows only reading, the write fails,
 * the old content stays and no temporary file is left.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/scratch_folder.h"

namespace tvx {
namespace {

TEST(WriteWholeFileWin32, WritesIntoAFileAnotherProgramHoldsOpen) {
  test::ScratchFolder folder;
  const std::string path = folder.file("bridge.json");
  ASSERT_TRUE(writeWholeFile(path, "old content that is longer"));
  // The desktop app may keep the file open for reading and writing without
  // allowing deletion, so the replace cannot happen.
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Since the handle shares writing, the shorter "new" goes into the file in place and none of the
  // longer old content is left after it.
  EXPECT_TRUE(writeWholeFile(path, "new"));
  CloseHandle(held);
  std::string out;
  ASSERT_TRUE(readWholeFile(path, out));
  EXPECT_EQ(out, "new");
  EXPECT_EQ(test::entriesIn(folder.path()), 1);
}

TEST(WriteWholeFileWin32, FileLockedAgainstWritingFailsAndKeepsContent) {
  test::ScratchFolder folder;
  const std::string path = folder.file("bridge.json");
  ASSERT_TRUE(writeWholeFile(path, "kept"));
  // This handle shares only reading, so the file can be neither written nor replaced.
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(writeWholeFile(path, "lost"));
  CloseHandle(held);
  std::string out;
  ASSERT_TRUE(readWholeFile(path, out));
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(test::entriesIn(folder.path()), 1);
}

}  // namespace
}  // namespace tvx
