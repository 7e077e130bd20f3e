/*
 * Checks portFromInput, which reads edit-box text the way atoi reads a number but returns no port
 * outside 1024 to 65535 or on overflow. Leading whitespace, a plus sign and leading zeros are
 * accepted, and trailing text is ignored. It also checks the two notes shown to the user.
 */
#include "ui/port_input.h"

#include <gtest/gtest.h>

namespace tvx {
namespace {

TEST(PortInput, ReadsLikeAtoiAndKeepsToTheRange) {
  const std::pair<const char*, std::optional<uint16_t>> cases[] = {
      {"5051", 5051},
      {" 5051abc", 5051},
      {"\t\n 5051", 5051},
      {"+5051", 5051},
      {"1024", 1024},
      {"65535", 65535},
      {"0000005051", 5051},
      {"80", std::nullopt},
      {"1023", std::nullopt},
      {"65536", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc5051", std::nullopt},
      {"-5051", std::nullopt},
      {"- 5051", std::nullopt},
      {"-0", std::nullopt},
      // atoi would overflow on these (undefined behaviour); wrapped into 32
      // bits the second would read 5051.
      {"99999999999999999999", std::nullopt},
      {"4294972347", std::nullopt},
  };
  // One loop runs every case, so the streamed text names the input that failed.
  for (const auto& [text, port] : cases)
    EXPECT_EQ(portFromInput(text), port) << '"' << text << '"';
}

TEST(PortInput, Notes) {
  EXPECT_EQ(portChangedNote(5051), "Port changed to 5051.");
  EXPECT_EQ(portChangedNote(65535), "Port changed to 65535.");
  EXPECT_STREQ(kPortRangeNote, "Port must be between 1024 and 65535.");
}

}  // namespace
}  // namespace tvx
