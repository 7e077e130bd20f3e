#include <atomic>

#include "auth/https_post.h"
#include "base/text.h"

namespace tvx {
namespace {

class SystemHttpsClient final : public HttpsClient {
 public:
  bool post(const std::string& host, uint16_t port, const std::string& path,
            const std::string& body, uint32_t& status, std::string& response,
            std::string& error) override {
    return httpsPost(host, port, path, body, status, response, error);
  }
};

std::atomic<HttpsClient*> replacementClient{nullptr};

}  // namespace

std::string replyTooLargeText(const std::string& host, size_t maxReplyBytes) {
  return formatString("HTTPS reply from %s was larger than %lu bytes", host.c_str(),
                      static_cast<unsigned long>(maxReplyBytes));
}

HttpsClient& httpsClient() {
  // Never destroyed: a detached thread or the unload at process exit may
  // still use it after the module's static objects are gone.
  static SystemHttpsClient& system = *new SystemHttpsClient();
  HttpsClient* replacement = replacementClient.load(std::memory_order_acquire);
  return replacement ? *replacement : system;
}

void setHttpsClientForTesting(HttpsClient* replacement) {
  replacementClient.store(replacement, std::memory_order_release);
}

}  // namespace tvx
