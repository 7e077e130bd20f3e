/*
 * Handles one host call of the study. The defaults pass declares the settings and inputs. The last
 * call undoes registration, the menu item and the attachment. Any other call attaches on first
 * use, keeps the symbol registration current, opens the bridge window when asked, and ends by
 * capturing Time and Sales.
 */
#include "host/study.h"

#include <string>

#include "base/log_queue.h"
#include "base/text.h"
#include "bridge/bridge.h"
#include "bridge/feed_hosts.h"
#include "host/capture.h"
#include "host/chart_state.h"
#include "host/inputs.h"
#include "tvx_version.h"
#include "ui/bridge_window.h"

namespace tvx {
namespace {

constexpr const char* kMenuItemText = "Tervanix Bridge...";

void declareSettings(TvxStudyInterface& sc) {
  sc.setStudyName(sc.host, "Tervanix Bridge");
  sc.setStudyDescription(
      sc.host,
      "Tervanix Bridge v" TVX_VERSION
      ". Sends Time and Sales and best bid/ask updates from this chart to "
      "the Tervanix web app over a local WebSocket (ws://localhost:5050/). Sign in from the "
      "Tervanix Bridge window (right-click the chart > Tervanix Bridge...).");
  sc.updateOnEveryTick = 1;
  sc.autoLoop = 0;
  sc.minimumUpdateIntervalMs = 0;

  TvxInput* port = sc.input(sc.host, kInputPort);
  sc.setInputName(sc.host, kInputPort, "WebSocket Port");
  port->typeCode = TVX_INPUT_INTEGER;
  port->value = 5050;
  port->minimum = 1024;
  port->maximum = 65535;

  TvxInput* openWindow = sc.input(sc.host, kInputOpenWindow);
  sc.setInputName(sc.host, kInputOpenWindow, "Open Bridge Window On Load");
  openWindow->typeCode = TVX_INPUT_YES_NO;
  openWindow->value = 1;

  TvxInput* mode = sc.input(sc.host, kInputDirectionMode);
  sc.setInputName(sc.host, kInputDirectionMode, "Trade Direction Mode");
  mode->typeCode = TVX_INPUT_CUSTOM_CHOICE;
  mode->value = 0;
  sc.setInputChoices(sc.host, kInputDirectionMode, "Sierra Bid/Ask flag;Price vs BBO");
}

void drainLog(TvxStudyInterface& sc) {
  drainLogToHost(sc.addMessageToLog, sc.host);
}

void lastCall(TvxStudyInterface& sc, ChartState& state) {
  if (state.attached == 1) {
    const std::string hostId = state.hostIdText();
    const std::string symbol = state.registeredSymbol();
    if (state.registered == 1 && !symbol.empty()) {
      unregisterHost(symbol, hostId);
    }
    if (state.menuItemId > 0) {
      sc.removeMenuItem(sc.host, sc.chartNumber, state.menuItemId);
    }
    detachHost();
    state.attached = 0;
    state.registered = 0;
    state.menuItemId = 0;
  }
  drainLog(sc);
}

bool accountSignedIn() {
  Bridge* bridge = currentBridge();
  return bridge != nullptr && bridge->signIn.isSignedIn();
}

void update(TvxStudyInterface& sc, ChartState& state, const std::string& symbol) {
  if (state.attached == 0) {
    attachHost(static_cast<uint16_t>(sc.input(sc.host, kInputPort)->value));
    state.attached = 1;
    // The id is built from the chart number and the study id: chart 3, study 7 gives SC:3:7. Study
    // ids are unique within a chart, so instances on one chart get different ids.
    state.setHostIdText(formatString("SC:%d:%d", sc.chartNumber, sc.studyId));
    state.menuItemId = sc.addMenuItem(sc.host, sc.chartNumber, kMenuItemText);
    state.wasPrimary = 0;
    // A zero sequence makes the first capture skip the backlog and resume at the newest record.
    state.lastSequence = 0;
  }
  const std::string hostId = state.hostIdText();

  pumpOnStudyCall();
  drainLog(sc);

  // When the symbol changes, registration moves to the new symbol. The sequence and the last
  // quotes are reset, so the new symbol's first quotes are not compared with the old symbol's
  // prices.
  if (state.registered == 1 && state.registeredSymbol() != symbol) {
    unregisterHost(state.registeredSymbol(), hostId);
    state.registered = 0;
    state.lastSequence = 0;
    state.lastBid = 0;
    state.lastAsk = 0;
  }
  // Registration waits for at least one bar because it passes the latest closing price.
  if (state.registered == 0 && sc.barCount > 0) {
    const double tickSize = sc.tickSize;
    const double price = sc.lastPrices[sc.barCount - 1];
    registerHost(symbol, tickSize, price, hostId);
    state.setRegisteredSymbol(symbol);
    state.registered = 1;
  }

  if (state.menuItemId > 0 && sc.menuEventId == state.menuItemId) {
    openBridgeWindow(sc.chartWindowHandle(sc.host, sc.chartNumber));
  }
  // This flag persists, so on load the window opens at most once per instance: when the input asks
  // for it or when no account is signed in.
  if (state.windowShownOnLoad == 0) {
    state.windowShownOnLoad = 1;
    if (sc.input(sc.host, kInputOpenWindow)->value != 0 || !accountSignedIn()) {
      openBridgeWindow(sc.chartWindowHandle(sc.host, sc.chartNumber));
    }
  }
  captureTimeAndSales(sc, state, hostId, symbol);
}

}  // namespace

void runStudy(TvxStudyInterface& sc) {
  // If the host's record is smaller than this layout, later fields would lie past its end, so such
  // calls are ignored.
  if (sc.structSize < sizeof(TvxStudyInterface))
    return;
  if (sc.setDefaults != 0) {
    declareSettings(sc);
    return;
  }
  ChartState state(sc);
  if (sc.lastCallToFunction != 0) {
    lastCall(sc, state);
    return;
  }
  const std::string symbol = sc.symbol != nullptr ? sc.symbol : "";
  update(sc, state, symbol);
}

}  // namespace tvx
