#pragma once

#include <string>
#include <vector>

namespace tvx {

// One relayed symbol. The first of `hosts` is the primary: the only chart that
// relays the symbol; the others take over in join order when it leaves.
struct Feed {
  std::string symbol;
  std::string name;
  double tickSize = 0;
  double initialPrice = 0;
  double lastPrice = 0;
  double bid = 0;
  double ask = 0;
  std::string registeredAt;
  bool isActive = true;
  std::vector<std::string> hosts;
};

}  // namespace tvx
