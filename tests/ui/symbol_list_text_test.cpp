/*
 * Checks how the symbol list is written. Host ids of the form SC:N show as "chart N", and the tick
 * size sets how many price decimals are shown. Each feed becomes a tab-separated row of symbol,
 * price and hosts, with the first host marked primary when there are several. Prices keep a dot in
 * any C locale and still format when huge or not finite.
 */
#include "ui/symbol_list_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

namespace tvx {
namespace {

TEST(SymbolListText, HostDisplayName) {
  // Only the exact uppercase prefix "SC:" is rewritten, and only the part up to the next colon is
  // kept: "SC:12:3:9" gives "chart 12". Any other id shows unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"SC:12:3", "chart 12"},
      {"SC:7", "chart 7"},
      {"SC:3:1", "chart 3"},
      {"SC:", "chart "},
      {"TV:3:1", "TV:3:1"},
      {"sc:3:1", "sc:3:1"},
      {"S", "S"},
      {"", ""},
      {"SC:12:3:9", "chart 12"},
  };
  for (const auto& [hostId, shown] : cases)
    EXPECT_EQ(hostDisplayName(hostId), shown) << hostId;
}

TEST(SymbolListText, PriceDecimals) {
  // Decimals are the digits needed to write the tick, capped at 8: 0.03125 needs 5, while 1/3
  // never ends and stops at 8. A tick of zero or below gives 0.
  const std::pair<double, int> cases[] = {
      {1, 0},      {0, 0},   {0.25, 2}, {0.01, 2},  {0.5, 1},      {0.03125, 5}, {1.0 / 3, 8},
      {0.0001, 4}, {0.1, 1}, {10, 0},   {-0.25, 0}, {0.000001, 6}, {12.5, 1},    {0.00000001, 8},
  };
  for (const auto& [tick, decimals] : cases)
    EXPECT_EQ(priceDecimals(tick), decimals) << tick;
  // NaN falls to 0 like a non-positive tick, while infinity hits the cap of 8.
  EXPECT_EQ(priceDecimals(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(priceDecimals(std::numeric_limits<double>::infinity()), 8);
}

Feed makeFeed(const char* symbol, double tick, double price, std::vector<std::string> hosts) {
  Feed feed;
  feed.symbol = symbol;
  feed.tickSize = tick;
  feed.lastPrice = price;
  feed.hosts = std::move(hosts);
  return feed;
}

TEST(SymbolListText, ItemTexts) {
  struct Case {
    Feed feed;
    const char* text;
  };
  // The price is rounded to the tick's decimals: 1.08345 at tick 0.0001 shows 1.0835, and 71.75
  // with tick 0 shows 72. A zero price shows "--", and a non-SC first host keeps its raw id yet is
  // still marked primary.
  const Case cases[] = {
      {makeFeed("XYZ", 0.25, 5890.25, {"SC:3:1", "SC:7:2"}),
       "XYZ\t5890.25\tchart 3 (primary), chart 7"},
      {makeFeed("ESZ5", 0.25, 5890.5, {"SC:3:1"}), "ESZ5\t5890.50\tchart 3"},
      {makeFeed("ESZ5", 0.25, 5890, {"SC:3:1", "SC:7:2", "SC:9:4"}),
       "ESZ5\t5890.00\tchart 3 (primary), chart 7, chart 9"},
      {makeFeed("ESZ5", 0.25, 0, {"SC:3:1"}), "ESZ5\t--\tchart 3"},
      {makeFeed("6EZ5", 0.0001, 1.08345, {"SC:2:1"}), "6EZ5\t1.0835\tchart 2"},
      {makeFeed("CLZ5", 0, 71.75, {"SC:2:1"}), "CLZ5\t72\tchart 2"},
      {makeFeed("ZBZ5", 0.03125, 117.15625, {"SC:2:1"}), "ZBZ5\t117.15625\tchart 2"},
      {makeFeed("ODD", 1.0 / 3, 10.0 / 3, {"SC:2:1"}), "ODD\t3.33333333\tchart 2"},
      {makeFeed("NEG", 0.01, -37.63, {"SC:2:1"}), "NEG\t-37.63\tchart 2"},
      {makeFeed("EXT", 0.25, 101, {"TV:ext", "SC:5:1"}), "EXT\t101.00\tTV:ext (primary), chart 5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(symbolItemText(c.feed), c.text);
}

// 1e300 has 301 integer digits, so with the dot and two decimals the text is 304 characters.
TEST(SymbolListText, PricesOutsideFiniteRangeStillFormat) {
  // A huge or non-finite price from a bad tape must not overflow the text.
  EXPECT_EQ(priceText(1e300, 0.25).size(), 301u + 3u);
  EXPECT_EQ(priceText(std::numeric_limits<double>::infinity(), 0.25), "inf");
  EXPECT_EQ(priceText(std::numeric_limits<double>::quiet_NaN(), 0.25), "nan");
}

TEST(SymbolListText, PricesKeepTheDecimalPointInACommaLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  bool comma = false;
  // Locale names differ by platform, so the first one that is known and uses a comma is taken.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252"}) {
    if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
      comma = true;
      break;
    }
  }
  const std::string text = priceText(5890.25, 0.25);
  // The saved locale is restored before any skip or check, so later tests never run in the comma
  // locale.
  std::setlocale(LC_ALL, saved.c_str());
  if (!comma)
    GTEST_SKIP() << "no locale with a comma decimal separator here";
  EXPECT_EQ(text, "5890.25");
}

TEST(SymbolListText, SymbolsLabel) {
  // With no symbols the label has its own wording rather than a count of zero.
  EXPECT_EQ(symbolsLabel(0), "Symbols: none registered");
  EXPECT_EQ(symbolsLabel(1), "Symbols (1):");
  EXPECT_EQ(symbolsLabel(2), "Symbols (2):");
}

}  // namespace
}  // namespace tvx
