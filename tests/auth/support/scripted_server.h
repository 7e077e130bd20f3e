#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "auth/https_post.h"

namespace tvx::test {

// Plays the token endpoint for a test: answers each request with the next
// scripted reply (the last one repeats) and records what was sent. Installed
// for its lifetime. Called on worker threads.
class ScriptedServer final : public HttpsClient {
 public:
  struct Reply {
    bool answered = true;  // false: no HTTP answer at all
    uint32_t status = 200;
    std::string body;
  };

  ScriptedServer() { setHttpsClientForTesting(this); }
  ~ScriptedServer() override {
    release();
    setHttpsClientForTesting(nullptr);
  }

  void script(std::vector<Reply> replies) {
    std::lock_guard<std::mutex> hold(lock_);
    replies_.assign(replies.begin(), replies.end());
  }

  // Requests wait inside post until release (a token endpoint that hangs);
  // with a prefix, only those whose body starts with it.
  void hold(const std::string& bodyPrefix = "") {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = true;
    heldPrefix_ = bodyPrefix;
  }
  void release() {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = false;
    changed_.notify_all();
  }

  bool post(const std::string& host, uint16_t port, const std::string& path,
            const std::string& body, uint32_t& status, std::string& response,
            std::string& error) override {
    std::unique_lock<std::mutex> hold(lock_);
    requests_.push_back(Request{host, port, path, body});
    changed_.notify_all();
    changed_.wait(hold, [&] { return !held_ || body.rfind(heldPrefix_, 0) != 0; });
    Reply reply;
    if (!replies_.empty()) {
      reply = replies_.front();
      if (replies_.size() > 1)
        replies_.pop_front();
    }
    ++answered_;
    changed_.notify_all();
    status = reply.answered ? reply.status : 0;
    response = reply.answered ? reply.body : "";
    error = reply.answered ? "" : "HTTPS request to " + host + " failed (12029)";
    return reply.answered;
  }

  struct Request {
    std::string host;
    uint16_t port;
    std::string path;
    std::string body;
  };

  std::vector<Request> requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }

  // Waits (in real time) until `count` requests have been answered.
  bool waitForAnswers(size_t count, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [&] { return answered_ >= count; });
  }

  // Waits (in real time) until `count` requests have arrived.
  bool waitForRequests(size_t count, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_.size() >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Reply> replies_;
  std::vector<Request> requests_;
  bool held_ = false;
  std::string heldPrefix_;
  size_t answered_ = 0;
};

}  // namespace tvx::test
