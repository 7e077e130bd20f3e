#pragma once

// What one soak client makes of the relayed stream. The soak's charts size
// every record by its sequence number (hostsim's sizes=sequence), so a trade
// carries its record's number as its volume, and a quote's two depth messages,
// bid then ask, both carry it. A client that misses nothing sees, per symbol,
// every number from its first one up, each once, a quote's bid and ask together.
// tests/peers/ws/soak_stream.mjs and soak_python.py follow the same rules.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace soak {

class StreamCheck {
 public:
  // A new connection: its stream may start anywhere.
  void startConnection() {
    for (Symbol& symbol : symbols_)
      symbol.started = false;
  }

  // The connection ended. One the bridge closed properly must have brought the
  // ask of its last quote; one it dropped may end anywhere (the drop is the
  // fault then, and it is counted as one).
  void endConnection(bool countUnfinished) {
    for (Symbol& symbol : symbols_) {
      if (countUnfinished && symbol.started && symbol.awaitingAsk)
        ++missed_;
      symbol.started = false;
    }
  }

  void take(std::string_view text) {
    ++messages_;
    const std::string_view type = quoted(text, "\"type\":\"");
    if (type != "trade" && type != "depth")
      return;
    Symbol& symbol = find(quoted(text, "\"symbol\":\""));
    const uint64_t record = number(text, "\"volume\":");
    const uint64_t event = number(text, "\"eventType\":");
    const bool ask = type == "depth" && (event == 3 || event == 4 || event == 31);
    ++symbol.messages;
    if (symbol.started && symbol.awaitingAsk) {
      symbol.awaitingAsk = false;
      if (ask && record == symbol.last)
        return;
      ++missed_;  // the last quote's ask never came
    }
    if (!symbol.started) {
      symbol.started = true;
      if (symbol.first == 0)
        symbol.first = record;
    } else if (record <= symbol.last) {
      ++missed_;  // out of order or twice
    } else {
      missed_ += record - symbol.last - 1;
    }
    symbol.last = record;
    symbol.awaitingAsk = type == "depth" && !ask;
  }

  uint64_t messages() const { return messages_; }
  uint64_t missedRecords() const { return missed_; }

  // {"ESZ5":{"first":1,"last":9,"messages":12},...}
  std::string symbolsJson() const {
    std::string out = "{";
    for (const Symbol& symbol : symbols_) {
      if (out.size() > 1)
        out += ",";
      out += "\"" + symbol.name + "\":{\"first\":" + std::to_string(symbol.first) +
             ",\"last\":" + std::to_string(symbol.last) +
             ",\"messages\":" + std::to_string(symbol.messages) + "}";
    }
    return out + "}";
  }

 private:
  struct Symbol {
    std::string name;
    bool started = false;
    bool awaitingAsk = false;
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t messages = 0;
  };

  static std::string_view quoted(std::string_view text, std::string_view key) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos)
      return {};
    const size_t start = at + key.size();
    const size_t end = text.find('"', start);
    return end == std::string_view::npos ? std::string_view() : text.substr(start, end - start);
  }

  // The whole part of a number value.
  static uint64_t number(std::string_view text, std::string_view key) {
    const size_t at = text.find(key);
    uint64_t value = 0;
    if (at != std::string_view::npos)
      std::from_chars(text.data() + at + key.size(), text.data() + text.size(), value);
    return value;
  }

  Symbol& find(std::string_view name) {
    for (Symbol& symbol : symbols_) {
      if (symbol.name == name)
        return symbol;
    }
    symbols_.push_back(Symbol{std::string(name)});
    return symbols_.back();
  }

  std::vector<Symbol> symbols_;
  uint64_t messages_ = 0;
  uint64_t missed_ = 0;
};

// One client's result as a JSON line for the soak driver.
inline std::string resultLine(const std::string& name, const std::string& role,
                              const StreamCheck& check, const std::string& end, int sessions,
                              int abnormalEnds) {
  return "{\"client\":\"" + name + "\",\"role\":\"" + role +
         "\",\"messages\":" + std::to_string(check.messages()) +
         ",\"missed\":" + std::to_string(check.missedRecords()) +
         ",\"sessions\":" + std::to_string(sessions) +
         ",\"abnormal\":" + std::to_string(abnormalEnds) + ",\"end\":\"" + end +
         "\",\"symbols\":" + check.symbolsJson() + "}";
}

}  // namespace soak
