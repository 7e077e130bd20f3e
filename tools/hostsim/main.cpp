// hostsim: plays the charting host for the Tervanix study module.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "chart.h"
#include "host_platform.h"
#include "options.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

void printLoaded(const std::string& path, const hostsim::ModuleExports& module) {
  std::printf("hostsim: loaded %s (name \"%s\", version %d)\n", path.c_str(), module.dllName(),
              static_cast<int>(module.dllVersion()));
  std::fflush(stdout);
}

// The defaults pass, then the host's own check of the inputs the chart holds.
bool callDefaults(hostsim::Chart& chart, std::string& error) {
  chart.callDefaults();
  for (const std::string& line : chart.describeDefaults())
    std::printf("hostsim: chart %d %s\n", chart.number(), line.c_str());
  // A host never hands the study an input outside the limits it declared.
  error = chart.inputOutsideLimits();
  return error.empty();
}

void callLastOfEveryChart(std::vector<std::unique_ptr<hostsim::Chart>>& charts) {
  for (auto& chart : charts) {
    chart->callLast();
    // What the chart's Time and Sales held at the end, for runs that check
    // that every record reached the clients.
    if (!chart->records().empty())
      std::printf("hostsim: chart %d last record %u\n", chart->number(),
                  static_cast<unsigned>(chart->records().back().sequence));
  }
  std::printf("hostsim: all charts closed\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  hostsim::Options options;
  std::string error;
  if (!hostsim::parseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(hostsim::usageText(), stdout);
    return 0;
  }
  if (options.modulePath.empty())
    options.modulePath = hostsim::defaultModulePath(argv[0]);

  hostsim::ModuleExports module;
  if (!hostsim::loadModule(options.modulePath, module, error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 1;
  }
  printLoaded(options.modulePath, module);
  hostsim::installStopHandler();

  std::vector<std::unique_ptr<hostsim::Chart>> charts;
  for (size_t i = 0; i < options.charts.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    auto log = [number](const std::string& text, bool show) {
      std::printf("chart %d%s: %s\n", number, show ? " (show)" : "", text.c_str());
      std::fflush(stdout);
    };
    auto note = [number](const std::string& text) {
      std::printf("hostsim: chart %d %s\n", number, text.c_str());
    };
    hostsim::ChartOptions& chartOptions = options.charts[i];
    std::vector<hostsim::TapeRecord> tape;
    if (!chartOptions.tapePath.empty()) {
      if (!hostsim::loadTape(chartOptions.tapePath, tape, error)) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 2;
      }
      // The feed list shows the chart's price: the tape's, not a stand-in.
      const std::optional<double> first = hostsim::firstTradePrice(tape);
      if (first && !chartOptions.priceGiven)
        chartOptions.price = static_cast<float>(*first);
    }
    charts.push_back(
        std::make_unique<hostsim::Chart>(number, chartOptions, module.study, log, note));
    if (!chartOptions.tapePath.empty()) {
      charts.back()->setRecordSource(std::make_unique<hostsim::RecordSource>(
          std::move(tape), chartOptions.tapeFast, chartOptions.tapeLoop));
    } else if (chartOptions.generatePerSecond > 0) {
      charts.back()->setRecordSource(std::make_unique<hostsim::RecordSource>(
          chartOptions.generatePerSecond, chartOptions.price, chartOptions.tickSize, number,
          chartOptions.sequenceSizes));
    }
    if (!callDefaults(*charts.back(), error)) {
      std::fprintf(stderr, "hostsim: %s\n", error.c_str());
      return 2;
    }
  }
  // The defaults pass only declares the inputs: nothing has started yet.
  if (options.checkOnly)
    return 0;

  std::vector<bool> menuDelivered(options.menuEvents.size(), false);
  bool reloaded = false;
  const auto start = SteadyClock::now();
  while (!hostsim::stopRequested()) {
    const double elapsed = secondsSince(start);
    if (options.durationSeconds && elapsed >= *options.durationSeconds)
      break;
    // A study update: the charts let go of the study, the module is freed and
    // loaded again, and each chart gets a new instance of the study.
    if (options.reloadAfterSeconds && !reloaded && elapsed >= *options.reloadAfterSeconds) {
      reloaded = true;
      callLastOfEveryChart(charts);
      hostsim::unloadModule(module);
      if (!hostsim::loadModule(options.modulePath, module, error)) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 1;
      }
      std::printf("hostsim: module unloaded and loaded again\n");
      printLoaded(options.modulePath, module);
      for (auto& chart : charts) {
        chart->restartStudy(module.study);
        if (!callDefaults(*chart, error)) {
          std::fprintf(stderr, "hostsim: %s\n", error.c_str());
          return 2;
        }
      }
    }
    for (size_t i = 0; i < options.menuEvents.size(); ++i) {
      if (!menuDelivered[i] && elapsed >= options.menuEvents[i].atSeconds) {
        menuDelivered[i] = true;
        charts[static_cast<size_t>(options.menuEvents[i].chartIndex - 1)]->chooseMenuItem();
      }
    }
    for (auto& chart : charts)
      chart->callUpdate();
    hostsim::pumpMessagesFor(options.intervalMs);
  }

  if (options.skipLastCalls) {
    std::printf("hostsim: exiting without last calls\n");
    std::fflush(stdout);
    std::exit(0);  // as a host that simply exits: the charts are never told
  }
  callLastOfEveryChart(charts);
  if (options.unloadThenWaitSeconds) {
    charts.clear();
    hostsim::unloadModule(module);
    std::printf("hostsim: module unloaded\n");
    std::fflush(stdout);
    const auto unloaded = SteadyClock::now();
    while (secondsSince(unloaded) < *options.unloadThenWaitSeconds)
      hostsim::pumpMessagesFor(options.intervalMs);
    std::printf("hostsim: exiting\n");
    std::fflush(stdout);
  }
  return 0;
}
