#include "host/capture.h"

#include <cfloat>
#include <cmath>

#include "base/text.h"
#include "bridge/bridge.h"
#include "bridge/relay.h"
#include "host/inputs.h"

namespace tvx {
namespace {

enum Direction : int32_t { kAtAsk = 0, kAtBid = 1, kAboveAsk = 3, kBelowBid = 4 };

enum DepthEvent : int32_t {
  kBidRose = 1,
  kBidFell = 2,
  kAskFell = 3,
  kAskRose = 4,
  kBidUnchanged = 30,
  kAskUnchanged = 31,
};

enum DirectionMode : int32_t { kHostFlag = 0, kPriceVersusQuote = 1 };

struct CaptureContext {
  BroadcastBatch& batch;
  const std::string& symbol;
  double multiplier;
  double tick;
  double volumeFactor;
  double epsilon;
  int32_t mode;
};

// Sizes are whole contracts; the conversion saturates instead of being
// undefined for values a 32-bit integer cannot hold.
int32_t toSize(double value) {
  if (!(value == value))
    return 0;
  if (value >= 2147483647.0)
    return INT32_MAX;
  if (value <= -2147483648.0)
    return INT32_MIN;
  return static_cast<int32_t>(value);
}

void captureQuote(const CaptureContext& c, ChartState& state, const TvxTimeAndSalesRecord& record,
                  double bid, double ask) {
  const int32_t bidSize = toSize(record.bidSize * c.volumeFactor);
  const int32_t askSize = toSize(record.askSize * c.volumeFactor);
  const int32_t bidEvent = bid > state.lastBid   ? kBidRose
                           : state.lastBid > bid ? kBidFell
                                                 : kBidUnchanged;
  state.lastBid = bid;
  const int32_t askEvent = state.lastAsk > ask   ? kAskFell
                           : ask > state.lastAsk ? kAskRose
                                                 : kAskUnchanged;
  state.lastAsk = ask;
  sendDepth(c.batch, c.symbol, bidEvent, bid, bidSize);
  sendDepth(c.batch, c.symbol, askEvent, ask, askSize);
}

int32_t tradeDirection(const CaptureContext& c, const ChartState& state, int16_t type, double price,
                       double bid, double ask) {
  int32_t direction = type == TVX_TS_TRADE_AT_BID ? kAtBid : kAtAsk;
  if (bid > 0 && ask > 0) {
    if (price - ask > c.epsilon) {
      direction = kAboveAsk;
    } else if (bid - price > c.epsilon) {
      direction = kBelowBid;
    } else if (c.mode == kPriceVersusQuote) {
      if (std::fabs(price - ask) <= c.epsilon) {
        direction = kAtAsk;
      } else if (std::fabs(price - bid) <= c.epsilon) {
        direction = kAtBid;
      } else {
        direction = state.lastDirection;  // strictly inside the spread
      }
    }
  }
  return direction;
}

void captureTrade(const CaptureContext& c, ChartState& state, const TvxTimeAndSalesRecord& record,
                  double bid, double ask) {
  const double price = roundToTick(c.multiplier * record.price, c.tick);
  const double volume = c.volumeFactor * record.volume;
  const int32_t direction = tradeDirection(c, state, record.type, price, bid, ask);
  state.lastDirection = direction;
  relayTrade(c.batch, c.symbol, price, volume, bid, ask, direction);
}

}  // namespace

double roundToTick(double value, double tick) {
  if (tick == 0 || value == DBL_MAX)
    return value;
  // A whole-valued double quotient instead of a 32-bit one: the same result
  // wherever a 32-bit quotient fits, and no wrap-around where it does not.
  // Adding +0.0 turns the -0.0 that trunc gives for a small negative value
  // into the 0 an integer quotient would hold, so no text ever reads "-0.0".
  const double quotient = std::trunc(value / tick) + 0.0;
  if (!std::isfinite(quotient))
    return value;
  const double base = quotient * tick;
  const double rest = value - base;
  if (value > 0 && tick * 0.001 >= tick * 0.5 - rest)
    return base + tick;
  if (value < 0 && tick * 0.001 >= tick * 0.5 + rest)
    return base - tick;
  return base;
}

float volumeFactor(int32_t decimals) {
  static const float kFactors[] = {0.1f, 0.01f, 0.001f, 0.0001f, 1e-5f, 1e-6f, 1e-7f, 1e-8f};
  return decimals >= 1 && decimals <= 8 ? kFactors[decimals - 1] : 1.0f;
}

void captureTimeAndSales(TvxStudyInterface& sc, ChartState& state, const std::string& hostId,
                         const std::string& symbol) {
  if (sc.isFullRecalculation != 0 || sc.isDownloadingHistory != 0 || sc.isReplayRunning != 0) {
    return;
  }
  Bridge* bridge = currentBridge();
  if (bridge == nullptr || !bridge->feeds.isPrimaryHost(symbol, hostId)) {
    state.wasPrimary = 0;
    return;
  }
  if (state.wasPrimary == 0) {
    state.wasPrimary = 1;
    state.lastSequence = 0;  // a new primary starts at the newest record
  }
  if (!bridge->server.isRunning() || !bridge->signIn.isSignedIn()) {
    state.lastSequence = 0;
    return;
  }
  const TvxTimeAndSalesRecord* records = nullptr;
  const int32_t count = sc.timeAndSales(sc.host, &records);
  if (count <= 0 || records == nullptr)
    return;
  if (state.lastSequence == 0) {
    // Whatever is there now happened while nothing was relayed.
    state.lastSequence = records[count - 1].sequence;
    return;
  }

  const double tick = sc.tickSize;
  // Everything this call relays is queued for the clients as one shared
  // chunk when the call ends (or in pieces of at most
  // BroadcastBatch::kMaxBytes); the server thread sends it.
  BroadcastBatch batch(bridge->server);
  const CaptureContext context{batch,
                               symbol,
                               static_cast<double>(sc.realTimePriceMultiplier),
                               tick,
                               static_cast<double>(volumeFactor(sc.volumeDecimals)),
                               tick > 0 ? tick * 0.01 : 1e-9,
                               sc.input(sc.host, kInputDirectionMode)->value};
  for (int32_t i = 0; i < count; ++i) {
    const TvxTimeAndSalesRecord& record = records[i];
    const int64_t sequence = record.sequence;
    if (sequence <= state.lastSequence)
      continue;
    state.lastSequence = sequence;
    const double bid = roundToTick(context.multiplier * record.bid, tick);
    const double ask = roundToTick(context.multiplier * record.ask, tick);
    if (record.type == TVX_TS_BID_ASK) {
      captureQuote(context, state, record, bid, ask);
    } else if (record.type == TVX_TS_TRADE_AT_BID || record.type == TVX_TS_TRADE_AT_ASK) {
      captureTrade(context, state, record, bid, ask);
    } else if (state.unhandledTypeLogged == 0) {
      state.unhandledTypeLogged = 1;
      // Straight to the host: this runs inside the study call anyway.
      sc.addMessageToLog(
          sc.host,
          formatString("Tervanix Bridge: ignoring Time and Sales record type %d", record.type)
              .c_str(),
          0);
    }
  }
}

}  // namespace tvx
