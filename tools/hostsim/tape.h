#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/study_interface.h"

namespace hostsim {

// One Time and Sales record of a tape, with the moment it reaches the chart:
// milliseconds after the chart's first update, or -1 on a tape without times,
// which gives the chart one record per update.
struct TapeRecord {
  TvxTimeAndSalesRecord record;
  int64_t atMs;
};

// Reads a tape file (format in samples/README.md). False with `error` naming
// the file and line when the file cannot be read or a line is malformed.
bool loadTape(const std::string& path, std::vector<TapeRecord>& records, std::string& error);

// The price of the tape's first trade (a record of type 1 or 2), if it has one.
std::optional<double> firstTradePrice(const std::vector<TapeRecord>& records);

// Feeds a chart's Time and Sales from a tape or from a generator.
class RecordSource {
 public:
  // A tape played at its own pace (`fast` false) or all at once; `loop`
  // starts a tape played at its pace over when it ends.
  RecordSource(std::vector<TapeRecord> tape, bool fast, bool loop = false);
  // Random-walk trades and quotes around `price`, `perSecond` records a second;
  // with `sequenceSizes` every size of a record is its sequence number.
  RecordSource(double perSecond, float price, float tick, uint32_t seed, bool sequenceSizes);

  // Appends the records due `elapsedMs` after the first update to `out`.
  void appendDue(int64_t elapsedMs, std::vector<TvxTimeAndSalesRecord>& out);

 private:
  TvxTimeAndSalesRecord nextGenerated();
  TvxTimeAndSalesRecord looped(TvxTimeAndSalesRecord record) const;
  int64_t dueAtMs(const TapeRecord& entry) const;

  std::vector<TapeRecord> tape_;
  size_t next_ = 0;
  bool fast_ = false;
  bool loop_ = false;
  int64_t round_ = 0;  // how often a looped tape started over
  double perSecond_ = 0;
  int64_t generated_ = 0;
  std::mt19937 random_;
  double price_ = 0;
  double tick_ = 0;
  bool sequenceSizes_ = false;
  uint32_t sequence_ = 0;
};

}  // namespace hostsim
