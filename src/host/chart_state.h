#pragma once

#include <cstdint>
#include <string>

#include "host/study_interface.h"

namespace tvx {

// What one chart-study instance remembers between calls. It lives in the host's
// persistent storage, so the module itself keeps nothing per chart; the members
// point into the host's slots and are valid for the current call only.
class ChartState {
 public:
  explicit ChartState(TvxStudyInterface& sc);

  int64_t& lastSequence;
  int32_t& attached;
  int32_t& registered;
  int32_t& windowShownOnLoad;
  double& lastBid;
  double& lastAsk;
  int32_t& lastDirection;
  int32_t& menuItemId;
  int32_t& wasPrimary;
  int32_t& unhandledTypeLogged;

  std::string hostIdText() const;
  void setHostIdText(const std::string& text);
  std::string registeredSymbol() const;
  void setRegisteredSymbol(const std::string& text);

 private:
  TvxStudyInterface& sc_;
};

}  // namespace tvx
