/*
 * Reads tape files into TapeRecords and plays them back, or plays a random walk, as Time and Sales
 * records. loadTape checks each line and keeps the atMs column all-or-none across a tape.
 * RecordSource holds either a tape with a read position or generator state. appendDue is called
 * with growing elapsed times and advances next_ or generated_, so each record goes out once per
 * round. For a looped tape, looped and dueAtMs shift sequences and due times by round_.
 */
#include "tape.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace hostsim {
namespace {

template <typename Number>
bool readField(const std::string& text, Number& value) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole field must parse: "12x" fails because ptr stops before the end.
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

bool loadTape(const std::string& path, std::vector<TapeRecord>& records, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot read tape " + path;
    return false;
  }
  std::string line;
  int lineNumber = 0;
  while (std::getline(file, line)) {
    ++lineNumber;
    // Drops the carriage return of CRLF line endings before comments and fields are split.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const size_t hash = line.find('#');
    if (hash != std::string::npos)
      line.erase(hash);
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;)
      parts.push_back(part);
    if (parts.empty())
      continue;
    TapeRecord entry{};
    // Stays -1 when the line has only eight fields, marking a tape without times.
    entry.atMs = -1;
    TvxTimeAndSalesRecord& r = entry.record;
    int type = 0;
    // type is read into an int and range-checked, so an out-of-range value is rejected rather than
    // truncated into int16_t.
    const bool ok = (parts.size() == 8 || parts.size() == 9) && readField(parts[0], r.sequence) &&
                    readField(parts[1], type) && readField(parts[2], r.price) &&
                    readField(parts[3], r.volume) && readField(parts[4], r.bid) &&
                    readField(parts[5], r.ask) && readField(parts[6], r.bidSize) &&
                    readField(parts[7], r.askSize) &&
                    (parts.size() == 8 || (readField(parts[8], entry.atMs) && entry.atMs >= 0)) &&
                    type >= INT16_MIN && type <= INT16_MAX;
    if (!ok) {
      error = path + ":" + std::to_string(lineNumber) +
              ": expected: sequence type price volume bid ask bidSize askSize [atMs]";
      return false;
    }
    r.type = static_cast<int16_t>(type);
    // Compares against the first record, so one line with atMs and another without fail at the
    // second line.
    if (!records.empty() && (records.front().atMs < 0) != (entry.atMs < 0)) {
      error = path + ":" + std::to_string(lineNumber) +
              ": give the atMs column on every line or on none";
      return false;
    }
    records.push_back(entry);
  }
  return true;
}

std::optional<double> firstTradePrice(const std::vector<TapeRecord>& records) {
  for (const TapeRecord& entry : records) {
    if (entry.record.type == TVX_TS_TRADE_AT_BID || entry.record.type == TVX_TS_TRADE_AT_ASK)
      return entry.record.price;
  }
  return std::nullopt;
}

// Looping needs a paced, non-empty tape because looped and dueAtMs read front() and back().
RecordSource::RecordSource(std::vector<TapeRecord> tape, bool fast, bool loop)
    : tape_(std::move(tape)), fast_(fast), loop_(loop && !fast && !tape_.empty()) {}

RecordSource::RecordSource(double perSecond, float price, float tick, uint32_t seed,
                           bool sequenceSizes)
    : perSecond_(perSecond),
      random_(seed),
      price_(price),
      tick_(tick > 0 ? tick : 0.01),
      sequenceSizes_(sequenceSizes) {}

void RecordSource::appendDue(int64_t elapsedMs, std::vector<TvxTimeAndSalesRecord>& out) {
  if (perSecond_ > 0) {
    // The count is cumulative: at 20 per second and 1500 ms, due is 30, and only records beyond
    // generated_ are appended.
    const auto due = static_cast<int64_t>(perSecond_ * static_cast<double>(elapsedMs) / 1000.0);
    for (; generated_ < due; ++generated_)
      out.push_back(nextGenerated());
    return;
  }
  if (fast_) {
    for (; next_ < tape_.size(); ++next_)
      out.push_back(tape_[next_].record);
    return;
  }
  if (!tape_.empty() && tape_.front().atMs < 0) {
    // An untimed tape wraps only when a call finds it fully played, and each call appends at most
    // one record.
    if (loop_ && next_ == tape_.size()) {
      next_ = 0;
      ++round_;
    }
    if (next_ < tape_.size())
      out.push_back(looped(tape_[next_++].record));  // a tape without times: one per update
    return;
  }
  // Repeats so a call after a long gap can pass several rounds. It returns once records remain
  // undue, or at the end when not looping.
  for (;;) {
    for (; next_ < tape_.size() && dueAtMs(tape_[next_]) <= elapsedMs; ++next_)
      out.push_back(looped(tape_[next_].record));
    if (!loop_ || next_ < tape_.size())
      return;
    next_ = 0;
    ++round_;
  }
}

// A looped tape's later rounds: sequence numbers continue above the round
// before, and each round starts a second after the last record of the one before.
TvxTimeAndSalesRecord RecordSource::looped(TvxTimeAndSalesRecord record) const {
  const int64_t span =
      static_cast<int64_t>(tape_.back().record.sequence) - tape_.front().record.sequence + 1;
  // Sequences 5..9 give span 5, so in round 2 record 5 becomes 15.
  record.sequence = static_cast<uint32_t>(record.sequence + round_ * std::max<int64_t>(span, 1));
  return record;
}

int64_t RecordSource::dueAtMs(const TapeRecord& entry) const {
  // With a last atMs of 4000, round 1 makes a record at 0 due at 5000.
  return entry.atMs + round_ * (tape_.back().atMs + 1000);
}

TvxTimeAndSalesRecord RecordSource::nextGenerated() {
  std::uniform_int_distribution<int> step(-1, 1);
  std::uniform_int_distribution<int> kind(0, 2);
  std::uniform_int_distribution<int> size(1, 50);
  price_ += step(random_) * tick_;
  // The floor of ten ticks keeps the walk, and the bid one tick below it, above zero.
  if (price_ < 10 * tick_)
    price_ = 10 * tick_;
  TvxTimeAndSalesRecord r{};
  r.sequence = ++sequence_;
  r.bid = price_ - tick_;
  r.ask = price_;
  r.bidSize = size(random_);
  r.askSize = size(random_);
  switch (kind(random_)) {
    case 0:
      r.type = TVX_TS_BID_ASK;
      break;
    case 1:
      r.type = TVX_TS_TRADE_AT_BID;
      r.price = r.bid;
      r.volume = size(random_);
      break;
    default:
      r.type = TVX_TS_TRADE_AT_ASK;
      r.price = r.ask;
      r.volume = size(random_);
      break;
  }
  // This also sets volume on bid/ask records, which otherwise stay zero.
  if (sequenceSizes_)
    r.volume = r.bidSize = r.askSize = r.sequence;
  return r;
}

}  // namespace hostsim
