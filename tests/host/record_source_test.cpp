// The host simulator's Time and Sales from tapes: where a tape's chart starts,
// and a tape played over and over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tape.h"

namespace hostsim {
namespace {

using ::testing::ElementsAre;

// An atMs of -1 makes the record untimed, as the untimed loop test uses.
TapeRecord entry(uint32_t sequence, int16_t type, double price, int64_t atMs) {
  TapeRecord r{};
  r.record.sequence = sequence;
  r.record.type = type;
  r.record.price = price;
  r.atMs = atMs;
  return r;
}

// Returns only the sequences of the records that appendDue adds up to elapsedMs.
std::vector<uint32_t> sequencesDue(RecordSource& source, int64_t elapsedMs) {
  std::vector<TvxTimeAndSalesRecord> out;
  source.appendDue(elapsedMs, out);
  std::vector<uint32_t> sequences;
  for (const TvxTimeAndSalesRecord& r : out)
    sequences.push_back(r.sequence);
  return sequences;
}

TEST(TapeFirstTradePrice, SkipsQuotesAndOtherTypes) {
  // Records 1 and 2 are a quote and type 9, so the price of record 3, the first trade, is
  // returned. A tape with no trade gives nullopt.
  EXPECT_EQ(firstTradePrice({entry(1, TVX_TS_BID_ASK, 0, 0), entry(2, 9, 55, 0),
                             entry(3, TVX_TS_TRADE_AT_ASK, 6012.25, 0),
                             entry(4, TVX_TS_TRADE_AT_BID, 6012.0, 0)}),
            6012.25);
  EXPECT_EQ(firstTradePrice({entry(1, TVX_TS_BID_ASK, 0, 0)}), std::nullopt);
}

TEST(TapeLoop, TimedTapeStartsOverASecondAfterItsLastRecordWithRisingSequences) {
  const std::vector<TapeRecord> tape = {entry(5, 2, 1, 0), entry(6, 2, 1, 10), entry(7, 2, 1, 20)};
  RecordSource looped(tape, false, true);
  EXPECT_THAT(sequencesDue(looped, 20), ElementsAre(5, 6, 7));
  EXPECT_THAT(sequencesDue(looped, 1019), ElementsAre());
  // The last record is at 20 ms, so the tape restarts at 1020, with sequences continuing from 7.
  EXPECT_THAT(sequencesDue(looped, 1020), ElementsAre(8));
  // Loops start every 1020 ms: 1020–1040 gives 8–10, then 2040, 3060 and 4080 each give three
  // more, ending at 19. 9 and 10 are still due, plus nine more, making eleven.
  EXPECT_THAT(sequencesDue(looped, 5000), ElementsAre(9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19));

  RecordSource once(tape, false, false);
  EXPECT_THAT(sequencesDue(once, 5000), ElementsAre(5, 6, 7));
  EXPECT_THAT(sequencesDue(once, 9000), ElementsAre());
}

TEST(TapeLoop, UntimedTapeGivesOneRecordPerUpdateForever) {
  // Untimed records come one per call, and looping keeps raising the sequence past the tape's last
  // one.
  RecordSource looped({entry(1, 2, 1, -1), entry(2, 2, 1, -1)}, false, true);
  std::vector<uint32_t> seen;
  for (int update = 0; update < 5; ++update)
    for (uint32_t sequence : sequencesDue(looped, 0))
      seen.push_back(sequence);
  EXPECT_THAT(seen, ElementsAre(1, 2, 3, 4, 5));
}

}  // namespace
}  // namespace hostsim
