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
  double generatePerSecond = 0;  // or this many generated records a second,
  bool sequenceSizes = false;    // sized by their sequence numbers instead of at random
  float priceMultiplier = 1.0f;  // the chart's real-time price multiplier
  int32_t volumeDecimals = 0;    // volumes in units of 10^-n (0: whole units)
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
  // A host that simply exits: no last calls, the module unloads at process exit.
  bool skipLastCalls = false;
  // After the last calls, unload the module and run on this long before
  // exiting, as a host that frees a module nothing uses any more.
  std::optional<double> unloadThenWaitSeconds;
  // After this long, end every chart, unload the module, load it again from
  // the same path and start the same charts afresh, as a study update does.
  std::optional<double> reloadAfterSeconds;
  bool help = false;
  // Only check the other options, the tapes and the inputs (through the
  // defaults pass), as a script does before it starts anything.
  bool checkOnly = false;
};

// Parses the command line. On failure returns false with `error` set.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

const char* usageText();

}  // namespace hostsim
