/*
 * Turns the command line into Options. parseOptions walks argv, sets the bare flags and takes the
 * next argument as the value of each value option. It hands --chart values to parseChart and
 * --menu values to parseMenuEvent, which split them on ':' and '=' or on '@'. Numbers go through
 * parseNumber, which accepts only text that is wholly a number. Checks that span several options,
 * such as a --menu naming a chart that exists, run only after every argument has been read,
 * because options may come in any order.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace hostsim {
namespace {

template <typename Number>
bool parseNumber(const std::string& text, Number& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars skips no whitespace and takes no leading '+', and ptr must reach end, so "12x", "
  // 5" and "+5" all fail; out-of-range text sets ec and fails too. For floating types it also
  // accepts "inf" and "nan".
  auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Case-sensitive; on anything but these four spellings value is left as it was.
bool parseYesNo(const std::string& text, int32_t& value) {
  if (text == "yes" || text == "1") {
    value = 1;
  } else if (text == "no" || text == "0") {
    value = 0;
  } else {
    return false;
  }
  return true;
}

bool parseChart(const std::string& argument, ChartOptions& chart, std::string& error) {
  // The symbol is all text before the first ':', or the whole argument when there is none.
  size_t colon = argument.find(':');
  chart.symbol = argument.substr(0, colon);
  if (chart.symbol.empty()) {
    error = "--chart needs a symbol, as in --chart ESZ5:tick=0.25";
    return false;
  }
  // Trace of "ESZ5:tick=0.25:port=5050": symbol "ESZ5", then items "tick=0.25" and "port=5050";
  // after the last one next is npos and the loop ends. A trailing ':' yields an empty item whose
  // empty key is reported as unknown.
  while (colon != std::string::npos) {
    size_t next = argument.find(':', colon + 1);
    std::string item = argument.substr(
        colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
    colon = next;
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq);
    // An item without '=' gets an empty value, which every key below rejects.
    std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    bool ok = false;
    // A key given twice keeps its last value, since each branch simply overwrites the field.
    if (key == "tick") {
      ok = parseNumber(value, chart.tickSize) && chart.tickSize >= 0;
    } else if (key == "port") {
      ok = parseNumber(value, chart.port);
    } else if (key == "window") {
      ok = parseYesNo(value, chart.openWindow);
    } else if (key == "mode") {
      ok = parseNumber(value, chart.directionMode) &&
           (chart.directionMode == 0 || chart.directionMode == 1);
    } else if (key == "bars") {
      ok = parseNumber(value, chart.bars) && chart.bars >= 0;
    } else if (key == "price") {
      ok = parseNumber(value, chart.price);
      // Marks the price as the user's, so main keeps it instead of taking the tape's first trade.
      chart.priceGiven = true;
    } else if (key == "tape") {
      chart.tapePath = value;
      ok = !value.empty();
    } else if (key == "speed") {
      // "tape" clears both flags, so the last speed given wins outright.
      ok = value == "tape" || value == "fast" || value == "loop";
      chart.tapeFast = value == "fast";
      chart.tapeLoop = value == "loop";
    } else if (key == "multiplier") {
      ok = parseNumber(value, chart.priceMultiplier);
    } else if (key == "volumedecimals") {
      ok = parseNumber(value, chart.volumeDecimals) && chart.volumeDecimals >= 0 &&
           chart.volumeDecimals <= 8;
    } else if (key == "generate") {
      ok = parseNumber(value, chart.generatePerSecond) && chart.generatePerSecond > 0;
    } else if (key == "sizes") {
      ok = value == "random" || value == "sequence";
      chart.sequenceSizes = value == "sequence";
    } else {
      error = "unknown chart key '" + key + "' in --chart " + argument +
              " (keys: tick, port, window, mode, bars, price, tape, speed, generate, sizes, "
              "multiplier, volumedecimals)";
      return false;
    }
    if (!ok) {
      error = "bad value '" + value + "' for " + key + " in --chart " + argument;
      return false;
    }
  }
  // Checked after every key is read, so the order of tape= and generate= in the argument does not
  // matter.
  if (!chart.tapePath.empty() && chart.generatePerSecond > 0) {
    error = "--chart " + argument + " has both tape and generate; pick one";
    return false;
  }
  return true;
}

bool parseMenuEvent(const std::string& argument, MenuEvent& event, std::string& error) {
  size_t at = argument.find('@');
  std::string chart = argument.substr(0, at);
  std::string when = at == std::string::npos ? "0" : argument.substr(at + 1);
  if (!parseNumber(chart, event.chartIndex) || event.chartIndex < 1 ||
      !parseNumber(when, event.atSeconds) || event.atSeconds < 0) {
    error = "bad --menu " + argument + " (expected CHART[@SECONDS], as in --menu 1@2.5)";
    return false;
  }
  return true;
}

}  // namespace

const char* usageText() {
  // A string literal, so the pointer stays valid for the whole run and the caller frees nothing.
  return "usage: hostsim [options]\n"
         "Loads the Tervanix study module and plays the charting host: a defaults pass,\n"
         "then charts that call the study on every update, then a last call per chart.\n"
         "The host's message log goes to standard output; lines the module asked to\n"
         "show are marked \"(show)\".\n"
         "\n"
         "  --module PATH          the module (default: the one built beside hostsim)\n"
         "  --interval MS          update interval per chart (default 100)\n"
         "  --duration SECONDS     run this long, then end every chart and exit 0\n"
         "                         (default: until Ctrl-C or SIGTERM)\n"
         "  --chart SYMBOL[:key=value...]   add a chart; keys:\n"
         "         tick=SIZE      tick size (default 0.25)\n"
         "         port=N         input \"WebSocket Port\" (default 5050)\n"
         "         window=yes|no  input \"Open Bridge Window On Load\" (default yes)\n"
         "         mode=0|1       input \"Trade Direction Mode\" (default 0)\n"
         "         bars=N         bars on the chart, 0 for none yet (default 1)\n"
         "         price=P        closing price of the bars (default: the tape's first\n"
         "                        trade, or 100)\n"
         "         tape=PATH      Time and Sales records from a tape (see samples/README.md)\n"
         "         speed=tape|fast|loop  play the tape at its own pace (default), all at\n"
         "                        once, or at its pace over and over (sequence numbers\n"
         "                        keep rising)\n"
         "         generate=N     N generated records a second (a random walk), for long runs\n"
         "         sizes=random|sequence  generated sizes at random (default), or each\n"
         "                        record's volume and bid/ask sizes set to its sequence\n"
         "                        number, so a client can tell that it missed one\n"
         "         multiplier=M   the chart's real-time price multiplier (default 1)\n"
         "         volumedecimals=N  volumes in units of 10^-N, 0 to 8 (default 0)\n"
         "         Inputs are held to the limits the study declares for them.\n"
         "  --menu CHART[@SECONDS] choose \"Tervanix Bridge...\" in chart CHART's shortcut\n"
         "                         menu (charts count from 1) after SECONDS\n"
         "  --no-last-calls        end without last calls, as a host that simply exits\n"
         "  --unload-then-wait SECONDS  after the last calls, unload the module and run\n"
         "                         on this long before exiting\n"
         "  --reload-after SECONDS  after SECONDS give every chart its last call, unload\n"
         "                         the module, load it again from the same path and start\n"
         "                         the same charts afresh (defaults pass, then updates), as\n"
         "                         a study update does (a new build put at PATH meanwhile\n"
         "                         is the one loaded)\n"
         "  --check-options        only check the other options, the tapes and the inputs\n"
         "                         against the study's limits (its defaults pass), then\n"
         "                         exit: 0 when a run would take them, else the reason\n"
         "  --help                 this text\n"
         "\n"
         "example: hostsim --duration 10 --chart ESZ5:tick=0.25:port=5050 --chart NQZ5\n"
         "\n"
         "The module relays only while signed in. Under Wine the bridge window's Sign In\n"
         "button signs in; natively there is no window: sign in once with\n"
         "tervanix-sign-in sign-in (beside hostsim; see its --help), and every later\n"
         "run restores that sign-in.\n";
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Returns at once, so later arguments go unchecked, even an unknown one, and so does the need
    // for a chart.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return true;
    }
    if (arg == "--no-last-calls") {
      options.skipLastCalls = true;
      continue;
    }
    if (arg == "--check-options") {
      options.checkOnly = true;
      continue;
    }
    // Every option left after the flags takes a value; any other argument is rejected before a
    // value is read.
    if (arg != "--module" && arg != "--interval" && arg != "--duration" && arg != "--chart" &&
        arg != "--menu" && arg != "--unload-then-wait" && arg != "--reload-after") {
      error = "unknown option " + arg + " (see --help)";
      return false;
    }
    if (i + 1 >= argc) {
      error = arg + " needs a value (see --help)";
      return false;
    }
    // Pre-increment consumes the value so the loop skips it; a value is taken as is even when it
    // looks like an option, as in --module --chart.
    std::string value = argv[++i];
    if (arg == "--module") {
      options.modulePath = value;
    } else if (arg == "--interval") {
      // At least 1 ms, so each pass of the run loop waits some time between update rounds.
      if (!parseNumber(value, options.intervalMs) || options.intervalMs < 1) {
        error = "bad --interval " + value + " (milliseconds, at least 1)";
        return false;
      }
    } else if (arg == "--duration") {
      double seconds = 0;
      if (!parseNumber(value, seconds) || seconds < 0) {
        error = "bad --duration " + value + " (seconds, 0 or more)";
        return false;
      }
      // 0 is accepted: the run loop then stops before its first update round.
      options.durationSeconds = seconds;
    } else if (arg == "--unload-then-wait") {
      double seconds = 0;
      if (!parseNumber(value, seconds) || seconds < 0) {
        error = "bad --unload-then-wait " + value + " (seconds, 0 or more)";
        return false;
      }
      options.unloadThenWaitSeconds = seconds;
    } else if (arg == "--reload-after") {
      double seconds = 0;
      // isfinite rejects the "inf" and "nan" that parseNumber lets through for doubles.
      if (!parseNumber(value, seconds) || !std::isfinite(seconds) || seconds < 0) {
        error = "bad --reload-after " + value + " (seconds, 0 or more)";
        return false;
      }
      options.reloadAfterSeconds = seconds;
    } else if (arg == "--chart") {
      ChartOptions chart;
      if (!parseChart(value, chart, error))
        return false;
      // Charts are numbered from 1 in the order their --chart options appear.
      options.charts.push_back(chart);
    } else {
      // The check of names above leaves only --menu for this branch.
      MenuEvent event;
      if (!parseMenuEvent(value, event, error))
        return false;
      options.menuEvents.push_back(event);
    }
  }
  // A run without last calls exits before the unload that --unload-then-wait adds, so the two
  // cannot be combined.
  if (options.skipLastCalls && options.unloadThenWaitSeconds) {
    error = "--no-last-calls and --unload-then-wait exclude each other";
    return false;
  }
  if (options.charts.empty()) {
    error = "no charts: add at least one --chart SYMBOL (see --help)";
    return false;
  }
  for (const MenuEvent& event : options.menuEvents) {
    // "--menu 3" with two charts fails here, keeping main's charts[chartIndex - 1] in range.
    if (event.chartIndex > static_cast<int>(options.charts.size())) {
      error = "--menu names chart " + std::to_string(event.chartIndex) + " but there are only " +
              std::to_string(options.charts.size()) + " charts";
      return false;
    }
  }
  return true;
}

}  // namespace hostsim
