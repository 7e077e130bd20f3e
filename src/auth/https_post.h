#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvx {

// Every token request ends within this, however slowly its reply comes.
inline constexpr uint32_t kHttpsDeadlineMs = 60000;
// A token reply is a few KiB; a bigger one is refused before it is all read.
inline constexpr size_t kHttpsMaxReplyBytes = 256 * 1024;

struct HttpsLimits {
  uint32_t deadlineMs = kHttpsDeadlineMs;  // real time, from the call
  size_t maxReplyBytes = kHttpsMaxReplyBytes;
};

// One synchronous HTTPS POST of a form-encoded body, with its own connection
// (WinHTTP on Windows, libcurl elsewhere), bounded by time-outs: 15 s to
// resolve, 15 s to connect, 30 s to send, 30 s for each receive, and the
// whole request by `limits.deadlineMs`; a reply body past
// `limits.maxReplyBytes` is refused unread. The server's certificate must
// chain to a root the system trusts.
//
// True when a whole HTTP response arrived, whatever its status: `status` and
// `response` then hold it. False with `error` set when there was no answer,
// the deadline passed, or the reply was too big. The three outputs are
// cleared first. Worker threads only: it blocks.
bool httpsPost(const std::string& host, uint16_t port, const std::string& path,
               const std::string& body, uint32_t& status, std::string& response, std::string& error,
               const HttpsLimits& limits = HttpsLimits());

// The error of a reply refused for its size.
std::string replyTooLargeText(const std::string& host, size_t maxReplyBytes);

}  // namespace tvx

namespace tvx {

// The token client's way to the network: httpsPost unless a test installed a
// scripted server, so tests of refresh timing never leave the machine.
class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  virtual bool post(const std::string& host, uint16_t port, const std::string& path,
                    const std::string& body, uint32_t& status, std::string& response,
                    std::string& error) = 0;
};

// The client in force.
HttpsClient& httpsClient();

// Installs `replacement` (nullptr restores httpsPost). Install before starting
// the code under test.
void setHttpsClientForTesting(HttpsClient* replacement);

}  // namespace tvx
