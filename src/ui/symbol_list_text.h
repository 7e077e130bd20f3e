#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bridge/feed.h"

namespace tvx {

// "SC:12:3" reads "chart 12"; a host id of another form is shown as it is.
std::string hostDisplayName(const std::string& hostId);

// The decimals a price needs at this tick size: 0 to 8 (8 for a tick that
// never becomes whole, such as 1/3).
int priceDecimals(double tickSize);

// The price as the list shows it: "--" for exactly 0, else fixed-point with
// the tick's decimals and a '.' whatever locale the host has set.
std::string priceText(double price, double tickSize);

// One list row: symbol, tab, price, tab, hosts ("chart 3 (primary), chart 7").
std::string symbolItemText(const Feed& feed);

std::vector<std::string> symbolItemTexts(const std::vector<Feed>& feeds);

// "Symbols (2):", or "Symbols: none registered".
std::string symbolsLabel(size_t feedCount);

}  // namespace tvx
