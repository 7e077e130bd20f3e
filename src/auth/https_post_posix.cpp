#include <curl/curl.h>

#include <mutex>

#include "auth/https_post.h"
#include "auth/identity_provider.h"
#include "base/text.h"

namespace tvx {
namespace {

// curl_global_init is not safe to race; every request passes here first.
bool curlReady() {
  static std::once_flag once;
  static CURLcode initResult = CURLE_OK;
  std::call_once(once, [] { initResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return initResult == CURLE_OK;
}

struct Reply {
  std::string& body;
  size_t maxBytes;
  bool tooLarge = false;
};

// Refusing a piece (returning less than its size) ends the transfer: a reply
// past the cap is never held whole.
size_t appendBody(char* data, size_t size, size_t count, void* context) {
  Reply& reply = *static_cast<Reply*>(context);
  const size_t bytes = size * count;
  if (bytes > reply.maxBytes - reply.body.size()) {
    reply.tooLarge = true;
    return 0;
  }
  reply.body.append(data, bytes);
  return bytes;
}

}  // namespace

bool httpsPost(const std::string& host, uint16_t port, const std::string& path,
               const std::string& body, uint32_t& status, std::string& response, std::string& error,
               const HttpsLimits& limits) {
  status = 0;
  response.clear();
  error.clear();

  CURL* curl = curlReady() ? curl_easy_init() : nullptr;
  if (curl == nullptr) {
    error = "libcurl could not start";
    return false;
  }
  const std::string url =
      "https://" + host + formatString(":%u", static_cast<unsigned>(port)) + path;
  curl_slist* headers =
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  // No "Expect: 100-continue" round trip, which WinHTTP does not make either.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  Reply reply{response, limits.maxReplyBytes};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  // Worker threads: no signals for time-outs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // WinHTTP's bounds: resolve and connect 15 s each; a transfer that stalls
  // for 30 s ends. A reply that trickles in faster than that stall limit
  // ends at the deadline.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadlineMs));

  const CURLcode result = curl_easy_perform(curl);
  if (result == CURLE_OK) {
    long code = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0)
      status = static_cast<uint32_t>(code);
  } else if (reply.tooLarge) {
    response.clear();
    error = replyTooLargeText(host, limits.maxReplyBytes);
  } else {
    response.clear();
    error = formatString("HTTPS request to %s failed (%lu)", host.c_str(),
                         static_cast<unsigned long>(result));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result == CURLE_OK;
}

}  // namespace tvx
