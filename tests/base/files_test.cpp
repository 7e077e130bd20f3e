/*
 * Checks the file helpers on every platform: a stable app data folder that can take a file, reads
 * of missing and empty files, exact byte round trips, writes that replace longer content, failure
 * when the folder is missing, and deletion of a file that does not exist.
 */
#include "base/files.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace tvx {
namespace {

TEST(AppDataFolder, IsStableAndExists) {
  const std::string first = appDataFolder();
  const std::string second = appDataFolder();
  EXPECT_EQ(first, second);
  EXPECT_NE(first, ".");
  EXPECT_NE(first.find("Tervanix"), std::string::npos);
  // The folder exists: a file can be written into it.
  const std::string probe = appDataFilePath("probe.txt");
  EXPECT_EQ(probe.substr(0, first.size()), first);
  ASSERT_TRUE(writeWholeFile(probe, "x"));
  EXPECT_TRUE(deleteFile(probe));
}

TEST(ReadWholeFile, MissingAndEmptyFiles) {
  test::ScratchFolder folder;
  // The "stale" value shows that a failed read clears the output instead of leaving it as it was.
  std::string out = "stale";
  EXPECT_FALSE(readWholeFile(folder.file("missing.json"), out));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(writeWholeFile(folder.file("empty.json"), ""));
  out = "stale";
  EXPECT_TRUE(readWholeFile(folder.file("empty.json"), out));
  EXPECT_EQ(out, "");
}

TEST(WriteWholeFile, ReplacesLongerContentAndKeepsBytesExactly) {
  test::ScratchFolder folder;
  const std::string path = folder.file("bridge.json");
  ASSERT_TRUE(writeWholeFile(path, std::string(10000, 'a')));
  // The 22 bytes hold CR LF pairs, a NUL and 0xFF. They must come back unchanged and without the
  // tail of the earlier 10000-byte content.
  const std::string content("{\r\n  \"port\": 5050\r\n}\0\xff", 22);
  ASSERT_TRUE(writeWholeFile(path, content));
  std::string out;
  ASSERT_TRUE(readWholeFile(path, out));
  EXPECT_EQ(out, content);
}

TEST(WriteWholeFile, LargeContentRoundTrips) {
  test::ScratchFolder folder;
  std::string content;
  for (int i = 0; i < 100000; ++i)
    content += static_cast<char>(i * 7);
  ASSERT_TRUE(writeWholeFile(folder.file("big.bin"), content));
  std::string out;
  ASSERT_TRUE(readWholeFile(folder.file("big.bin"), out));
  EXPECT_EQ(out, content);
}

TEST(WriteWholeFile, MissingFolderFails) {
  test::ScratchFolder folder;
  EXPECT_FALSE(writeWholeFile(folder.file("no-such-folder") + "/x.json", "data"));
}

TEST(DeleteFile, MissingFileCountsAsDeleted) {
  test::ScratchFolder folder;
  // A file that never existed counts as deleted.
  EXPECT_TRUE(deleteFile(folder.file("never.json")));
  ASSERT_TRUE(writeWholeFile(folder.file("once.json"), "1"));
  EXPECT_TRUE(deleteFile(folder.file("once.json")));
  std::string out;
  EXPECT_FALSE(readWholeFile(folder.file("once.json"), out));
}

}  // namespace
}  // namespace tvx
