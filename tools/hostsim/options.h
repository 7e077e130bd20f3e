#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hostsim {

struct ChartOptions {
  std::string symbol;
  float tickSize = 0.25f;
  int32_t port = 5050;
  int32_t openWindow = 1;
  int32_t directionMode = 0;
  int32_t bars = 1;
  float price = 100.0f;
  bool priceGiven = false;  // price= was given; a tape's chart starts at its first trade otherwise
  std::string tapePath;     // Time and Sales from this tape...
  bool tapeFast = false;    // ...all at once rather than at the tape's pace
  bool tapeLoop = false;    // ...over and over, at the tape's pace
  double generatePerSecond = 0;  // or this many generated records a second
};

struct MenuEvent {
  int chartIndex = 0;  // 1-based, as charts are numbered
  double atSeconds = 0;
};

struct Options {
  std::string modulePath;
  int intervalMs = 100;
  std::optional<double> durationSeconds;  // unset: until interrupted
  std::vector<ChartOptions> charts;
  std::vector<MenuEvent> menuEvents;
  bool help = false;
};

// Parses the command line. On failure returns false with `error` set.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

const char* usageText();

}  // namespace hostsim
