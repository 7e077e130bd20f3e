#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// What clients do must not fill the host's message log: whoever can reach the
// loopback port can connect, disconnect and send messages of unknown types as
// fast as the bridge reads them, and each of those costs a line. The lines a
// client causes share one budget per window of a minute; what is over it is
// counted, and once the window has passed one summary line gives the count.
//
// With the window opening at its first line, any 60 s of the host's log hold
// at most two windows' worth of client lines and one summary (25), which,
// with the once-a-minute warnings that clients can also provoke (refused for
// the connection limit, refused for the origin, dropped for a send), stays
// under 30.
//
// Lock rule: the throttle has no lock of its own. The log queue owns the one
// instance and calls it only under the queue's lock, which is the innermost
// lock of the module; the throttle calls nothing and takes nothing.
class ClientLineThrottle {
 public:
  static constexpr uint32_t kWindowMs = 60000;
  static constexpr uint32_t kLinesPerWindow = 12;

  explicit ClientLineThrottle(uint32_t linesPerWindow = kLinesPerWindow)
      : budget_(linesPerWindow) {}

  // Counts one client line caused at `tick` (a millisecond tick count,
  // wrapping); true when it is within the window's budget. Opens a window
  // when none is open.
  bool admit(uint32_t tick);

  // Counts a line that was admitted but could not be kept after all.
  void leaveOut(uint32_t tick);

  // Once the open window has lasted a minute by `tick`: closes it and returns
  // how many lines it left out (0 when none were). 0 while it lasts.
  uint32_t closeEndedWindow(uint32_t tick);

 private:
  void openWindowIfNone(uint32_t tick);

  uint32_t budget_;
  bool windowOpen_ = false;
  uint32_t windowStart_ = 0;
  uint32_t admitted_ = 0;
  uint32_t leftOut_ = 0;
};

// "Tervanix Bridge: N client log lines left out in the last minute".
std::string leftOutSummaryLine(uint32_t count);

}  // namespace tvx
