/*
 * Tests the UTC timestamp helpers. utcNowStamp reads the wall clock, which a test::TestClock
 * replaces while it exists. utcStampFromSeconds writes whole-second stamps, and parseUtcStamp
 * reads both forms back. parseUtcStamp returns 0 for anything it rejects, which is also the value
 * for the epoch itself.
 */
#include "base/utc_time.h"

#include <gtest/gtest.h>

#include "support/test_clock.h"

namespace tvx {
namespace {

TEST(UtcNowStamp, HasMillisecondsAndFourZeros) {
  test::TestClock clock(1704164645123LL);  // 2024-01-02T03:04:05.123Z
  // The 123 milliseconds are written as seven fractional digits, with four zeros after them.
  EXPECT_EQ(utcNowStamp(), "2024-01-02T03:04:05.1230000Z");
  clock.setWallMillis(1709647629007LL);  // 2024-03-05T14:07:09.007Z
  // Leading zeros in the milliseconds are kept: 007 becomes ".0070000".
  EXPECT_EQ(utcNowStamp(), "2024-03-05T14:07:09.0070000Z");
}

TEST(UtcNowStamp, SystemClockGivesTwentyEightCharacters) {
  const std::string stamp = utcNowStamp();
  // 19 date-time characters, a dot, seven fractional digits and a 'Z' make 28.
  ASSERT_EQ(stamp.size(), 28u);
  // Characters 20 to 22 hold the milliseconds, so from index 23 only the zero padding and the 'Z'
  // remain.
  EXPECT_EQ(stamp.substr(23), "0000Z");
  // The stamp taken from the real clock must parse to a time after 1700000000.
  EXPECT_GT(parseUtcStamp(stamp), 1700000000);
}

TEST(UtcStampFromSeconds, FormatsCalendarFields) {
  EXPECT_EQ(utcStampFromSeconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utcStampFromSeconds(1700000000), "2023-11-14T22:13:20Z");
  // 2000 is a leap year, so 29 February exists.
  EXPECT_EQ(utcStampFromSeconds(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(utcStampFromSeconds(4102444799LL), "2099-12-31T23:59:59Z");
}

TEST(ParseUtcStamp, ReadsBothStampFormatsAndRejectsTheRest) {
  const struct {
    const char* text;
    int64_t seconds;
  } cases[] = {
      {"2023-11-14T22:13:20Z", 1700000000},
      {"2023-11-14T22:13:20.1230000Z", 1700000000},
      {"2023-11-14", 0},
      {"garbage", 0},
      {"", 0},
      {"1970-01-01T00:00:00Z", 0},
      {"2023-13-01T00:00:00Z", 1704067200},   // month 13 carries into January
      {"2024-02-30T00:00:00Z", 1709251200},   // day 30 of February is 1 March
      {"2023-11-14T22:13:80Z", 1700000060},   // seconds carry too
      {" 2023-11-14T22:13:20Z", 1700000000},  // leading space, as scanf allows
      {"1969-12-31T23:59:59Z", 0},            // before 1970
      {"3001-01-01T00:00:00Z", 0},            // after the last supported second
      {"99999999999-01-01T00:00:00Z", 0},     // does not fit an int
      {"2023-11-14T22:13", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseUtcStamp(c.text), c.seconds) << c.text;
}

TEST(ParseUtcStamp, ReadsBackWhatWasWritten) {
  for (int64_t seconds : {0LL, 1LL, 86399LL, 951782400LL, 1700000000LL, 32535215999LL}) {
    // Each value must come back unchanged, including the last one, which is near the top of the
    // accepted range.
    EXPECT_EQ(parseUtcStamp(utcStampFromSeconds(seconds)), seconds);
  }
}

}  // namespace
}  // namespace tvx
