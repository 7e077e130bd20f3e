#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "auth/browser_launcher.h"

namespace tvx::test {

// Plays the browser launcher for a test: records each address it is asked to
// open and answers with `succeed`. Installed for its lifetime.
class TestBrowser final : public BrowserLauncher {
 public:
  explicit TestBrowser(bool succeed = true) : succeed_(succeed) {
    setBrowserLauncherForTesting(this);
  }
  ~TestBrowser() override { setBrowserLauncherForTesting(nullptr); }

  bool open(const std::string& address) override {
    std::lock_guard<std::mutex> hold(lock_);
    addresses_.push_back(address);
    opened_.notify_all();
    return succeed_;
  }

  // Waits (in real time) until `count` addresses were opened.
  bool waitForOpens(size_t count, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> hold(lock_);
    return opened_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                            [&] { return addresses_.size() >= count; });
  }

  std::vector<std::string> addresses() {
    std::lock_guard<std::mutex> hold(lock_);
    return addresses_;
  }

 private:
  const bool succeed_;
  std::mutex lock_;
  std::condition_variable opened_;
  std::vector<std::string> addresses_;
};

// A browser launch that takes its time, as the shell's can: the first open
// blocks until release() (or the end of the object); later ones return at
// once. Installed for its lifetime.
class HeldBrowser final : public BrowserLauncher {
 public:
  HeldBrowser() { setBrowserLauncherForTesting(this); }
  ~HeldBrowser() override {
    release();
    // A worker still inside open must leave it before this object goes.
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return inside_ == 0; });
    hold.unlock();
    setBrowserLauncherForTesting(nullptr);
  }

  bool open(const std::string& address) override {
    std::unique_lock<std::mutex> hold(lock_);
    addresses_.push_back(address);
    ++inside_;
    changed_.notify_all();
    if (addresses_.size() == 1)
      changed_.wait(hold, [&] { return released_; });
    --inside_;
    changed_.notify_all();
    return true;
  }

  void release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }

  // Waits (in real time) until `count` addresses were opened.
  bool waitForOpens(size_t count, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [&] { return addresses_.size() >= count; });
  }

  std::vector<std::string> addresses() {
    std::lock_guard<std::mutex> hold(lock_);
    return addresses_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> addresses_;
  bool released_ = false;
  int inside_ = 0;
};

// The value of `key` in an address's query, "" when absent.
inline std::string queryValue(const std::string& address, const std::string& key) {
  const std::string marker = key + "=";
  size_t at = address.find('?');
  while (at != std::string::npos) {
    if (address.compare(at + 1, marker.size(), marker) == 0) {
      const size_t start = at + 1 + marker.size();
      const size_t end = address.find('&', start);
      return address.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    at = address.find('&', at + 1);
  }
  return std::string();
}

}  // namespace tvx::test
