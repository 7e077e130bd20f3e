/*
 * Formats the bridge window's symbol list: each feed becomes one tab-separated row of symbol,
 * price and host names, and a label counts the feeds. Prices get as many decimals as their tick
 * size needs and are written through to_chars, so the process locale cannot change the separator.
 */
#include "ui/symbol_list_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/text.h"

namespace tvx {

std::string hostDisplayName(const std::string& hostId) {
  static constexpr char kPrefix[] = "SC:";
  if (hostId.compare(0, 3, kPrefix) != 0)
    return hostId;
  // For "SC:12:3" the next colon is found at 5, so substr(3, 2) gives "12". Without a second
  // colon, everything after the prefix is used.
  const size_t end = hostId.find(':', 3);
  return "chart " + hostId.substr(3, end == std::string::npos ? std::string::npos : end - 3);
}

int priceDecimals(double tickSize) {
  int decimals = 0;
  double t = tickSize;
  // The tick is multiplied by 10 until it is whole within 1e-9: 0.25 becomes 2.5, then 25, giving
  // 2. A zero, negative or NaN tick fails the test !(t > 0) and gives 0.
  while (decimals < 8) {
    if (!(t > 0))
      break;
    if (std::fabs(t - std::floor(t + 0.5)) <= 1e-9)
      break;
    t *= 10;
    ++decimals;
  }
  return decimals;
}

std::string priceText(double price, double tickSize) {
  if (price == 0)
    return "--";
  // printf would follow the process locale, which the host may have set to
  // one with a decimal comma; to_chars writes what printf writes in "C".
  std::array<char, 512> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), price,
                                          std::chars_format::fixed, priceDecimals(tickSize));
  if (error != std::errc())
    return "--";
  return std::string(buffer.data(), end);
}

std::string symbolItemText(const Feed& feed) {
  std::string hosts;
  for (size_t i = 0; i < feed.hosts.size(); ++i) {
    if (i > 0)
      hosts += ", ";
    hosts += hostDisplayName(feed.hosts[i]);
    // "(primary)" marks only the first host, and only when there are at least two.
    if (i == 0 && feed.hosts.size() >= 2)
      hosts += " (primary)";
  }
  return feed.symbol + '\t' + priceText(feed.lastPrice, feed.tickSize) + '\t' + hosts;
}

std::vector<std::string> symbolItemTexts(const std::vector<Feed>& feeds) {
  std::vector<std::string> items;
  items.reserve(feeds.size());
  for (const Feed& feed : feeds)
    items.push_back(symbolItemText(feed));
  return items;
}

std::string symbolsLabel(size_t feedCount) {
  if (feedCount == 0)
    return "Symbols: none registered";
  return formatString("Symbols (%zu):", feedCount);
}

}  // namespace tvx
