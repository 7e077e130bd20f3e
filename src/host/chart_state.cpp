/*
 * Binds ChartState's reference members to the host's per-instance persistent slots, so each
 * assignment through a member writes straight into host storage. The text slots are copied in and
 * out through the accessors. Because slot pointers last only for one call, each call builds a new
 * ChartState.
 */
#include "host/chart_state.h"

namespace tvx {
namespace {

// Keys of the host's persistent storage slots.
enum StateKey : int32_t {
  // Each member reads the slot with its key, so a renumbered key reads a fresh, zeroed slot. Two
  // members given one key would alias each other.
  kLastSequence = 11,
  kAttached = 12,
  kRegistered = 13,
  kWindowShownOnLoad = 14,
  kLastBid = 15,
  kLastAsk = 16,
  kLastDirection = 17,
  kHostIdText = 18,
  kMenuItemId = 19,
  kWasPrimary = 20,
  kRegisteredSymbol = 21,
  kUnhandledTypeLogged = 22,
};

std::string textSlot(TvxStudyInterface& sc, int32_t key) {
  const char* text = sc.persistentText(sc.host, key);
  // A null text slot reads as empty text.
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

ChartState::ChartState(TvxStudyInterface& sc)
    : lastSequence(*sc.persistentInt64(sc.host, kLastSequence)),
      attached(*sc.persistentInt(sc.host, kAttached)),
      registered(*sc.persistentInt(sc.host, kRegistered)),
      windowShownOnLoad(*sc.persistentInt(sc.host, kWindowShownOnLoad)),
      lastBid(*sc.persistentDouble(sc.host, kLastBid)),
      lastAsk(*sc.persistentDouble(sc.host, kLastAsk)),
      lastDirection(*sc.persistentInt(sc.host, kLastDirection)),
      menuItemId(*sc.persistentInt(sc.host, kMenuItemId)),
      wasPrimary(*sc.persistentInt(sc.host, kWasPrimary)),
      unhandledTypeLogged(*sc.persistentInt(sc.host, kUnhandledTypeLogged)),
      sc_(sc) {}

std::string ChartState::hostIdText() const {
  return textSlot(sc_, kHostIdText);
}

void ChartState::setHostIdText(const std::string& text) {
  sc_.setPersistentText(sc_.host, kHostIdText, text.c_str());
}

std::string ChartState::registeredSymbol() const {
  return textSlot(sc_, kRegisteredSymbol);
}

void ChartState::setRegisteredSymbol(const std::string& text) {
  sc_.setPersistentText(sc_.host, kRegisteredSymbol, text.c_str());
}

}  // namespace tvx
