/*
 * Chart stands in for a host of one study. The constructor fills a TvxStudyInterface with static
 * callbacks and sets its host pointer to the Chart; each callback turns that pointer back into the
 * Chart through self(). call() refreshes the per-call fields and invokes the study. callDefaults,
 * callUpdate and callLast wrap call() by setting a flag before it and clearing it after. Inputs,
 * names, choices and persistent slots live in the Chart between calls, so the study reads back
 * what it wrote earlier, until restartStudy wipes them. Time-and-sales records grow from a source
 * on each update and are trimmed to a bounded window.
 */
#include "chart.h"

#include "host_platform.h"

namespace hostsim {
namespace {

Chart& self(void* host) {
  return *static_cast<Chart*>(host);
}

// Shared by every Chart, so menu item ids are unique across charts rather than per chart;
// pre-increment makes the first id 1.
int32_t nextMenuItemId = 0;

}  // namespace

Chart::Chart(int chartNumber, const ChartOptions& options, TvxStudyFunction study, LogSink log,
             NoteSink note, int32_t studyId)
    : chartNumber_(chartNumber),
      options_(options),
      study_(study),
      log_(std::move(log)),
      note_(std::move(note)),
      lastPrices_(static_cast<size_t>(options.bars), options.price) {
  sc_.structSize = sizeof(TvxStudyInterface);
  // Every callback casts this pointer back, so it must keep pointing at this object; a copied or
  // moved Chart would still hand the study the old address.
  sc_.host = this;
  sc_.setStudyName = &Chart::setStudyName;
  sc_.setStudyDescription = &Chart::setStudyDescription;
  sc_.input = &Chart::input;
  sc_.setInputName = &Chart::setInputName;
  sc_.setInputChoices = &Chart::setInputChoices;
  sc_.persistentInt64 = &Chart::persistentInt64;
  sc_.persistentInt = &Chart::persistentInt;
  sc_.persistentDouble = &Chart::persistentDouble;
  sc_.persistentText = &Chart::persistentText;
  sc_.setPersistentText = &Chart::setPersistentText;
  sc_.chartNumber = chartNumber;
  sc_.studyId = studyId;
  sc_.tickSize = options.tickSize;
  sc_.realTimePriceMultiplier = options.priceMultiplier;
  sc_.volumeDecimals = options.volumeDecimals;
  sc_.timeAndSales = &Chart::timeAndSales;
  sc_.addMenuItem = &Chart::addMenuItem;
  sc_.removeMenuItem = &Chart::removeMenuItem;
  sc_.chartWindowHandle = &Chart::chartWindowHandle;
  sc_.addMessageToLog = &Chart::addMessageToLog;
  window_ = createChartWindow(chartNumber, options_.symbol);
}

Chart::~Chart() {
  destroyChartWindow(window_);
}

void Chart::call() {
  sc_.symbol = options_.symbol.c_str();
  sc_.barCount = static_cast<int32_t>(lastPrices_.size());
  sc_.lastPrices = lastPrices_.data();
  // The pending menu event reaches the study once: it is zeroed after being copied, so the next
  // call sees 0.
  sc_.menuEventId = pendingMenuEvent_;
  pendingMenuEvent_ = 0;
  study_(&sc_);
}

// Clears only what the study declared or stored. Records, last prices, the window, the window
// request count and the first-update time stay, and the process-wide menu id counter is not
// rewound.
void Chart::restartStudy(TvxStudyFunction study) {
  study_ = study;
  for (TvxInput& in : inputs_)
    in = TvxInput{};
  for (std::string& name : inputNames_)
    name.clear();
  inputChoices_.clear();
  studyName_.clear();
  studyDescription_.clear();
  declaredDefaults_.clear();
  int64Slots_.clear();
  intSlots_.clear();
  doubleSlots_.clear();
  textSlots_.clear();
  menuItemId_ = 0;
  pendingMenuEvent_ = 0;
}

void Chart::callDefaults() {
  sc_.setDefaults = 1;
  call();
  sc_.setDefaults = 0;
  // Captured before the user's values overwrite inputs 0 to 2, so it keeps what the study itself
  // declared.
  declaredDefaults_ = describeInputs();
  // The user's inputs take the place of the defaults the study declared.
  inputs_[0].value = options_.port;
  inputs_[1].value = options_.openWindow;
  inputs_[2].value = options_.directionMode;
}

void Chart::callUpdate() {
  const auto now = std::chrono::steady_clock::now();
  // The first update fixes the time origin, so the source sees 0 ms elapsed on that call and time
  // since then afterwards.
  if (!updated_) {
    updated_ = true;
    firstUpdate_ = now;
  }
  if (source_) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - firstUpdate_).count();
    source_->appendDue(elapsed, records_);
    // A host keeps a bounded window of the day's records; so does a long run here.
    constexpr size_t kKeptRecords = 20000;
    // Drops the oldest records first; for example, 20,005 records lose the first 5, leaving the
    // newest 20,000.
    if (records_.size() > kKeptRecords) {
      records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(
                                                              records_.size() - kKeptRecords));
    }
  }
  call();
}

void Chart::callLast() {
  sc_.lastCallToFunction = 1;
  call();
  sc_.lastCallToFunction = 0;
}

std::string Chart::inputOutsideLimits() const {
  // Only integer inputs among the first three are checked, and only the first one found outside
  // its limits is reported; an empty string means every such input is within them.
  for (int i = 0; i < 3; ++i) {
    const TvxInput& in = inputs_[i];
    if (in.typeCode == TVX_INPUT_INTEGER && (in.value < in.minimum || in.value > in.maximum)) {
      return "input \"" + inputNames_[i] + "\" of chart " + std::to_string(chartNumber_) + " is " +
             std::to_string(in.value) + ", outside the study's limits " +
             std::to_string(in.minimum) + " to " + std::to_string(in.maximum);
    }
  }
  return std::string();
}

std::vector<std::string> Chart::describeInputs() const {
  std::vector<std::string> lines;
  lines.push_back("study \"" + studyName_ + "\": " + studyDescription_);
  for (int i = 0; i < 3; ++i) {
    const TvxInput& in = inputs_[i];
    std::string line = "input " + std::to_string(i) + " \"" + inputNames_[i] + "\" type " +
                       std::to_string(in.typeCode) + " value " + std::to_string(in.value) +
                       " limits " + std::to_string(in.minimum) + ".." + std::to_string(in.maximum);
    if (in.typeCode == TVX_INPUT_CUSTOM_CHOICE)
      line += " choices " + inputChoices_;
    lines.push_back(line);
  }
  return lines;
}

TvxInput* Chart::input(void* host, int32_t index) {
  // An out-of-range index gets one static dummy shared by all charts, so the study's writes to it
  // never reach any chart's inputs.
  static TvxInput unused{};
  return index >= 0 && index < 3 ? &self(host).inputs_[index] : &unused;
}

void Chart::setInputName(void* host, int32_t index, const char* name) {
  if (index >= 0 && index < 3)
    self(host).inputNames_[index] = name;
}

// The index is ignored: a chart keeps a single choices string, which the last call replaces.
void Chart::setInputChoices(void* host, int32_t, const char* choices) {
  self(host).inputChoices_ = choices;
}

void Chart::setStudyName(void* host, const char* name) {
  self(host).studyName_ = name;
}

void Chart::setStudyDescription(void* host, const char* description) {
  self(host).studyDescription_ = description;
}

int64_t* Chart::persistentInt64(void* host, int32_t key) {
  return &self(host).int64Slots_[key];
}

int32_t* Chart::persistentInt(void* host, int32_t key) {
  return &self(host).intSlots_[key];
}

double* Chart::persistentDouble(void* host, int32_t key) {
  return &self(host).doubleSlots_[key];
}

const char* Chart::persistentText(void* host, int32_t key) {
  return self(host).textSlots_[key].c_str();
}

void Chart::setPersistentText(void* host, int32_t key, const char* text) {
  self(host).textSlots_[key] = text;
}

int32_t Chart::timeAndSales(void* host, const TvxTimeAndSalesRecord** records) {
  Chart& chart = self(host);
  *records = chart.records_.data();
  return static_cast<int32_t>(chart.records_.size());
}

int32_t Chart::addMenuItem(void* host, int32_t, const char* text) {
  Chart& chart = self(host);
  chart.menuItemId_ = ++nextMenuItemId;
  chart.note_("menu item " + std::to_string(chart.menuItemId_) + " added: " + text);
  return chart.menuItemId_;
}

void Chart::removeMenuItem(void* host, int32_t, int32_t itemId) {
  Chart& chart = self(host);
  chart.note_("menu item " + std::to_string(itemId) + " removed");
  // Removing any other id is still noted, but the chart's remembered id stays as it was.
  if (chart.menuItemId_ == itemId)
    chart.menuItemId_ = 0;
}

// The study asks for the chart's window only to own the bridge window it
// opens, so each request is one window request, visible on every platform.
void* Chart::chartWindowHandle(void* host, int32_t) {
  Chart& chart = self(host);
  // Counted so each request can be checked, whatever window createChartWindow gave.
  ++chart.windowRequests_;
  chart.note_("window requested");
  return chart.window_;
}

void Chart::addMessageToLog(void* host, const char* text, int32_t showLog) {
  // Any nonzero showLog counts as a request to show the log.
  self(host).log_(text, showLog != 0);
}

}  // namespace hostsim
