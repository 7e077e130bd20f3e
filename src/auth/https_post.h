#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// One synchronous HTTPS POST of a form-encoded body, with its own connection
// (WinHTTP on Windows, libcurl elsewhere), bounded by time-outs: 15 s to
// resolve, 15 s to connect, 30 s to send, 30 s for each receive. The server's
// certificate must chain to a root the system trusts.
//
// True when an HTTP response arrived, whatever its status: `status` and
// `response` then hold it. False with `error` set when there was no answer.
// The three outputs are cleared first. Worker threads only: it blocks.
bool httpsPost(const std::string& host, uint16_t port, const std::string& path,
               const std::string& body, uint32_t& status, std::string& response,
               std::string& error);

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
