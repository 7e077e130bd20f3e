#pragma once

#include <string>
#include <vector>

#include "base/log_queue.h"

namespace tvx::test {

// Plays the host's message log for tests: drains the module's log queue into
// `lines`. Construction drains whatever earlier tests left behind and gives
// the client lines a fresh budget (under Wine one process runs every case).
struct HostLog {
  struct Line {
    std::string text;
    bool show;
  };
  std::vector<Line> lines;
  std::vector<std::string> raw;  // scratch for tests that drain by hand

  HostLog() {
    drainLogToHost([](void*, const char*, int) {}, nullptr);
    resetClientLineThrottleForTesting();
  }

  void drain() {
    drainLogToHost(
        [](void* context, const char* text, int show) {
          static_cast<HostLog*>(context)->lines.push_back(Line{text, show != 0});
        },
        this);
  }

  // The texts drained so far, without the show flags.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Line& line : lines)
      out.push_back(line.text);
    return out;
  }
};

}  // namespace tvx::test
