// Cost of one "trade" and one "depth" text, against the same texts with every
// number formatted the printf way: %.15g, %.16g, %.17g with snprintf, each
// read back with strtod until one matches.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "json/json_writer.h"
#include "json/messages.h"

namespace {

// One trade's inputs, handed alike to the library's writers and to the printf baseline so that
// both format the very same values.
struct Trade {
  double price;
  double volume;
  double bid;
  double ask;
  int32_t direction;
};

// Range 0: prices on a quarter tick, as most futures trade. Range 1: prices
// that needed a multiplier, most of which take all 17 digits.
std::vector<Trade> makeTrades(bool fullPrecision) {
  // Seed 5 makes every run and every benchmark build the same 1,024 trades, so the text check and
  // the timed loops see identical numbers.
  std::mt19937 random(5);
  std::vector<Trade> trades(1024);
  for (Trade& trade : trades) {
    // k in 0..399 gives 4500.00 to 4599.75 in quarter steps; range 1 divides by 3, e.g. 4500.25 /
    // 3 = 1500.0833..., a value without a short exact decimal.
    const double price = 4500 + static_cast<int>(random() % 400) * 0.25;
    trade.price = fullPrecision ? price / 3 : price;
    // Volume is a whole number from 1 to 50, the bid sits one quarter below the price, and the
    // direction is 0, 1 or 2.
    trade.volume = 1 + random() % 50;
    trade.bid = trade.price - 0.25;
    trade.ask = trade.price;
    trade.direction = static_cast<int32_t>(random() % 3);
  }
  return trades;
}

void appendPrintfNumber(std::string& out, double value) {
  char text[64];
  // Keeps the first of 15, 16 and 17 significant digits whose text reads back to the same double;
  // if none matches, the loop still ends with the 17-digit text.
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) {
      break;
    }
  }
  // Turns the exponent's 'e' into 'E' and notes whether the text already has a point or an
  // exponent; the scan stops at the exponent.
  bool pointOrExponent = false;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == 'e') {
      *p = 'E';
      pointOrExponent = true;
      break;
    }
    pointOrExponent = pointOrExponent || *p == '.';
  }
  out += text;
  // A whole number gets ".0", so 4500 is written "4500.0" and still reads as a fractional value.
  if (!pointOrExponent) {
    out += ".0";
  }
}

// The serializer's appends for a message without names or feeds, numbers
// written the printf way.
std::string printfMessage(const tvx::OutMessage& message) {
  std::string out;
  // 320 bytes cover the fixed keys and the numbers; the two strings are added so that the text is
  // not regrown while it is appended.
  out.reserve(320 + message.type.size() + message.symbol.size());
  out += "{\"type\":";
  tvx::appendJsonQuoted(out, message.type);
  out += ",\"symbol\":";
  tvx::appendJsonQuoted(out, message.symbol);
  out += ",\"name\":null,\"tickSize\":";
  appendPrintfNumber(out, message.tickSize);
  out += ",\"initialPrice\":";
  appendPrintfNumber(out, message.initialPrice);
  out += ",\"price\":";
  appendPrintfNumber(out, message.price);
  out += ",\"volume\":";
  appendPrintfNumber(out, message.volume);
  out += ",\"bid\":";
  appendPrintfNumber(out, message.bid);
  out += ",\"ask\":";
  appendPrintfNumber(out, message.ask);
  char integer[32];
  std::snprintf(integer, sizeof integer, "%d", message.direction);
  out += ",\"direction\":";
  out += integer;
  std::snprintf(integer, sizeof integer, "%d", message.eventType);
  out += ",\"eventType\":";
  out += integer;
  out += ",\"feeds\":null}";
  return out;
}

std::string printfTrade(const std::string& symbol, const Trade& trade) {
  // tickSize, initialPrice and eventType keep whatever OutMessage gives them; only the trade's
  // fields are set.
  tvx::OutMessage message;
  message.type = "trade";
  message.symbol = symbol;
  message.price = trade.price;
  message.volume = trade.volume;
  message.bid = trade.bid;
  message.ask = trade.ask;
  message.direction = trade.direction;
  return printfMessage(message);
}

std::string printfDepth(const std::string& symbol, int32_t eventType, double price, int32_t size) {
  tvx::OutMessage message;
  message.type = "depth";
  message.symbol = symbol;
  message.eventType = eventType;
  message.price = price;
  // The depth size travels in the volume field and is written as a floating number like the
  // others.
  message.volume = static_cast<double>(size);
  return printfMessage(message);
}

const std::string kSymbol = "ESZ5";

// The baseline must write the very same bytes, or the comparison means nothing.
void requireSameText(benchmark::State& state, const std::vector<Trade>& trades) {
  // Depth texts use the bid as the price and the volume as the size, as the timed depth loops do.
  for (const Trade& t : trades) {
    if (tvx::makeTrade(kSymbol, t.price, t.volume, t.bid, t.ask, t.direction) !=
            printfTrade(kSymbol, t) ||
        tvx::makeDepth(kSymbol, 1, t.bid, static_cast<int32_t>(t.volume)) !=
            printfDepth(kSymbol, 1, t.bid, static_cast<int32_t>(t.volume))) {
      // The first difference marks the benchmark as failed and ends the check.
      state.SkipWithError("the printf baseline writes different text");
      return;
    }
  }
}

void makeTrade(benchmark::State& state) {
  // range(0) picks the price set: 0 for quarter ticks, 1 for prices divided by 3.
  const std::vector<Trade> trades = makeTrades(state.range(0) != 0);
  size_t i = 0;
  for (auto _ : state) {
    // i++ % size walks through the trades in turn, so each iteration formats new numbers;
    // DoNotOptimize keeps the text from being discarded.
    const Trade& t = trades[i++ % trades.size()];
    benchmark::DoNotOptimize(tvx::makeTrade(kSymbol, t.price, t.volume, t.bid, t.ask, t.direction));
  }
}

void makeTradePrintf(benchmark::State& state) {
  const std::vector<Trade> trades = makeTrades(state.range(0) != 0);
  // The check runs before the timed loop, so its cost is not measured.
  requireSameText(state, trades);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(printfTrade(kSymbol, trades[i++ % trades.size()]));
  }
}

void makeDepth(benchmark::State& state) {
  const std::vector<Trade> trades = makeTrades(state.range(0) != 0);
  size_t i = 0;
  for (auto _ : state) {
    const Trade& t = trades[i++ % trades.size()];
    benchmark::DoNotOptimize(tvx::makeDepth(kSymbol, 1, t.bid, static_cast<int32_t>(t.volume)));
  }
}

void makeDepthPrintf(benchmark::State& state) {
  const std::vector<Trade> trades = makeTrades(state.range(0) != 0);
  requireSameText(state, trades);
  size_t i = 0;
  for (auto _ : state) {
    const Trade& t = trades[i++ % trades.size()];
    benchmark::DoNotOptimize(printfDepth(kSymbol, 1, t.bid, static_cast<int32_t>(t.volume)));
  }
}

// Each benchmark runs once with Arg 0 and once with Arg 1, one for each price set.
BENCHMARK(makeTrade)->Arg(0)->Arg(1);
BENCHMARK(makeTradePrintf)->Arg(0)->Arg(1);
BENCHMARK(makeDepth)->Arg(0)->Arg(1);
BENCHMARK(makeDepthPrintf)->Arg(0)->Arg(1);

}  // namespace
