/*
 * Tests the status file that reports the desktop app's bridge port. statusFileText builds the
 * exact CRLF-separated JSON, writeStatusFile writes it to the application data folder stamped with
 * the current clock, and portHeldByDesktopApp reads that file back. That check is true only when
 * the port matches and active is literally true.
 */
#include "bridge/status_file.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/host_log.h"
#include "support/test_clock.h"

namespace tvx {
namespace {

class StatusFile : public ::testing::Test {
 protected:
  // Every test shares one file path, so deleting it here keeps one test's status from deciding
  // another's result.
  void TearDown() override { deleteFile(statusFilePath()); }
};

TEST_F(StatusFile, ExactBytes) {
  EXPECT_EQ(statusFileText(5050, true, "2025-01-02T03:04:05.1230000Z"),
            "{\r\n  \"port\": 5050,\r\n  \"active\": true,\r\n  \"lastUpdated\": "
            "\"2025-01-02T03:04:05.1230000Z\"\r\n}");
  EXPECT_EQ(statusFileText(65535, false, "x"),
            "{\r\n  \"port\": 65535,\r\n  \"active\": false,\r\n  \"lastUpdated\": \"x\"\r\n}");
}

TEST_F(StatusFile, WrittenInTheApplicationDataFolderStampedNow) {
  // The stamp pads the clock's milliseconds to seven fractional digits, so .123 is written as
  // .1230000.
  test::TestClock clock(1735787045123LL);  // 2025-01-02T03:04:05.123Z
  writeStatusFile(5050, true);
  EXPECT_EQ(statusFilePath(), appDataFilePath("bridge.json"));
  std::string text;
  ASSERT_TRUE(readWholeFile(statusFilePath(), text));
  EXPECT_EQ(text, statusFileText(5050, true, "2025-01-02T03:04:05.1230000Z"));
  EXPECT_TRUE(portHeldByDesktopApp(5050));
  // Same port, now inactive: the answer turns false, so presence alone does not count.
  writeStatusFile(5050, false);
  EXPECT_FALSE(portHeldByDesktopApp(5050));
}

TEST_F(StatusFile, DesktopAppHoldsThePortOnlyWhenTheFileSaysSoExactly) {
  const struct {
    const char* content;
    bool held;
  } cases[] = {
      {"{\"port\": 5050, \"active\": true}", true},
      {"{\r\n  \"port\": 5050,\r\n  \"active\": true,\r\n  \"lastUpdated\": \"x\"\r\n}", true},
      {"{\"port\": \"5050\", \"active\": true}", true},  // quoted numbers read the same
      {"{\"port\": 5050, \"active\": false}", false},
      {"{\"port\": 6000, \"active\": true}", false},
      {"{\"port\": 5050, \"active\": \"TRUE\"}", false},
      {"{\"port\": 5050}", false},
      {"{\"active\": true}", false},
      {"{\"port\": 5050abc, \"active\": true}", true},  // digits up to the first non-digit
      {"{\"port\": 70586, \"active\": true}", false},   // 5050 + 65536 is not 5050
      {"not json at all", false},
      {"", false},
  };
  // Each case overwrites the whole file, so no earlier content carries over.
  for (const auto& c : cases) {
    ASSERT_TRUE(writeWholeFile(statusFilePath(), c.content));
    EXPECT_EQ(portHeldByDesktopApp(5050), c.held) << c.content;
  }
  // With no file at all, no port counts as held.
  deleteFile(statusFilePath());
  EXPECT_FALSE(portHeldByDesktopApp(5050));
}

}  // namespace
}  // namespace tvx
