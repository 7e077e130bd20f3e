/*
 * A window opens on the first line counted after the previous one closed. admit spends its budget,
 * and leaveOut only adds to the left-out count. closeEndedWindow ends the window after 60000 ms
 * and returns that count for leftOutSummaryLine.
 */
#include "base/client_line_throttle.h"

#include "base/text.h"

namespace tvx {

void ClientLineThrottle::openWindowIfNone(uint32_t tick) {
  if (windowOpen_)
    return;
  windowOpen_ = true;
  windowStart_ = tick;
  admitted_ = 0;
  leftOut_ = 0;
}

bool ClientLineThrottle::admit(uint32_t tick) {
  openWindowIfNone(tick);
  if (admitted_ < budget_) {
    ++admitted_;
    return true;
  }
  ++leftOut_;
  return false;
}

void ClientLineThrottle::leaveOut(uint32_t tick) {
  openWindowIfNone(tick);
  ++leftOut_;
}

uint32_t ClientLineThrottle::closeEndedWindow(uint32_t tick) {
  // Unsigned difference: right across the tick count's wrap.
  if (!windowOpen_ || tick - windowStart_ < kWindowMs)
    return 0;
  windowOpen_ = false;
  return leftOut_;
}

std::string leftOutSummaryLine(uint32_t count) {
  return formatString("Tervanix Bridge: %u client log lines left out in the last minute",
                      static_cast<unsigned>(count));
}

}  // namespace tvx
