#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/study_interface.h"
#include "options.h"
#include "tape.h"

namespace hostsim {

// One chart carrying one instance of the study, with the instance's persistent
// storage and inputs, and the host operations the study calls back into.
// hostsim prints what the study does; tests record it instead.
class Chart {
 public:
  // A line of the host's message log; `show` is the module's request to bring
  // the log into view.
  using LogSink = std::function<void(const std::string& text, bool show)>;
  // What the host itself would show the user (menu items coming and going).
  using NoteSink = std::function<void(const std::string& note)>;

  Chart(int chartNumber, const ChartOptions& options, TvxStudyFunction study, LogSink log,
        NoteSink note, int32_t studyId = 1);
  ~Chart();
  Chart(const Chart&) = delete;
  Chart& operator=(const Chart&) = delete;

  // Time and Sales records come from `source` from the first update on.
  void setRecordSource(std::unique_ptr<RecordSource> source) { source_ = std::move(source); }

  // The study instance starts afresh with `study` (a reloaded module's):
  // inputs and persistent storage as for a study just added. The chart keeps
  // its window and its Time and Sales.
  void restartStudy(TvxStudyFunction study);

  void callDefaults();
  void callUpdate();
  void callLast();
  void chooseMenuItem() { pendingMenuEvent_ = menuItemId_; }

  // After callDefaults: why an integer input the user set lies outside the
  // limits the study declared for it, "" when every input is within them.
  std::string inputOutsideLimits() const;

  // The study's declarations from the defaults pass, as one line each.
  const std::vector<std::string>& describeDefaults() const { return declaredDefaults_; }

  void setSymbol(const std::string& symbol) { options_.symbol = symbol; }
  void setBars(int32_t count, float price) {
    lastPrices_.assign(static_cast<size_t>(count), price);
  }
  // Closing prices, oldest first.
  void setBarPrices(std::vector<float> prices) { lastPrices_ = std::move(prices); }
  std::vector<TvxTimeAndSalesRecord>& records() { return records_; }
  TvxStudyInterface& studyInterface() { return sc_; }
  int32_t intSlot(int32_t key) { return intSlots_[key]; }
  int64_t int64Slot(int32_t key) { return int64Slots_[key]; }
  double doubleSlot(int32_t key) { return doubleSlots_[key]; }
  const std::string& textSlot(int32_t key) { return textSlots_[key]; }
  int32_t menuItemId() const { return menuItemId_; }
  // Times the study opened (or brought forward) the bridge window.
  int windowRequests() const { return windowRequests_; }
  int number() const { return chartNumber_; }

 private:
  void call();
  std::vector<std::string> describeInputs() const;

  static TvxInput* input(void* host, int32_t index);
  static void setInputName(void* host, int32_t index, const char* name);
  static void setInputChoices(void* host, int32_t index, const char* choices);
  static void setStudyName(void* host, const char* name);
  static void setStudyDescription(void* host, const char* description);
  static int64_t* persistentInt64(void* host, int32_t key);
  static int32_t* persistentInt(void* host, int32_t key);
  static double* persistentDouble(void* host, int32_t key);
  static const char* persistentText(void* host, int32_t key);
  static void setPersistentText(void* host, int32_t key, const char* text);
  static int32_t timeAndSales(void* host, const TvxTimeAndSalesRecord** records);
  static int32_t addMenuItem(void* host, int32_t chartNumber, const char* text);
  static void removeMenuItem(void* host, int32_t chartNumber, int32_t itemId);
  static void* chartWindowHandle(void* host, int32_t chartNumber);
  static void addMessageToLog(void* host, const char* text, int32_t showLog);

  int chartNumber_;
  ChartOptions options_;
  TvxStudyFunction study_;
  LogSink log_;
  NoteSink note_;
  TvxStudyInterface sc_{};
  TvxInput inputs_[3]{};
  std::string inputNames_[3];
  std::string inputChoices_;
  std::string studyName_;
  std::string studyDescription_;
  std::vector<std::string> declaredDefaults_;
  std::vector<float> lastPrices_;
  std::map<int32_t, int64_t> int64Slots_;
  std::map<int32_t, int32_t> intSlots_;
  std::map<int32_t, double> doubleSlots_;
  std::map<int32_t, std::string> textSlots_;
  std::vector<TvxTimeAndSalesRecord> records_;
  std::unique_ptr<RecordSource> source_;
  std::chrono::steady_clock::time_point firstUpdate_{};
  bool updated_ = false;
  int32_t menuItemId_ = 0;
  int32_t pendingMenuEvent_ = 0;
  int windowRequests_ = 0;
  void* window_ = nullptr;
};

}  // namespace hostsim
