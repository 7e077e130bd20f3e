#include <windows.h>
// After windows.h, which defines the types it uses.
#include <winhttp.h>

#include <algorithm>
#include <vector>

#include "auth/https_post.h"
#include "auth/identity_provider.h"
#include "base/text.h"
#include "base/wide_text.h"

namespace tvx {

bool httpsPost(const std::string& host, uint16_t port, const std::string& path,
               const std::string& body, uint32_t& status, std::string& response, std::string& error,
               const HttpsLimits& limits) {
  status = 0;
  response.clear();
  error.clear();
  // Real time, as libcurl keeps its own: the module's clock may stand still
  // in a test.
  const ULONGLONG deadline = GetTickCount64() + limits.deadlineMs;
  const auto bounded = [&](int ms) {
    return static_cast<int>(limits.deadlineMs < static_cast<uint32_t>(ms) ? limits.deadlineMs : ms);
  };

  HINTERNET session = WinHttpOpen(utf8ToWide(kUserAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    error = formatString("WinHttpOpen failed (%lu)", GetLastError());
    return false;
  }
  WinHttpSetTimeouts(session, bounded(15000), bounded(15000), bounded(30000), bounded(30000));
  // WinHTTP would send the body (the code and verifier, or the refresh token)
  // on to wherever a 307 or 308 points; a 3xx is answered like any reply
  // without tokens instead.
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects)) {
    error = formatString("WinHttpSetOption failed (%lu)", GetLastError());
    WinHttpCloseHandle(session);
    return false;
  }

  HINTERNET connection = WinHttpConnect(session, utf8ToWide(host).c_str(), port, 0);
  if (connection == nullptr) {
    error = formatString("WinHttpConnect failed (%lu)", GetLastError());
    WinHttpCloseHandle(session);
    return false;
  }
  HINTERNET request =
      WinHttpOpenRequest(connection, L"POST", utf8ToWide(path).c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (request == nullptr) {
    error = formatString("WinHttpOpenRequest failed (%lu)", GetLastError());
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    return false;
  }

  const DWORD bodyLength = static_cast<DWORD>(body.size());
  const BOOL sent =
      WinHttpSendRequest(request, L"Content-Type: application/x-www-form-urlencoded\r\n",
                         static_cast<DWORD>(-1), const_cast<char*>(body.data()), bodyLength,
                         bodyLength, 0) &&
      WinHttpReceiveResponse(request, nullptr);
  if (!sent) {
    error = formatString("HTTPS request to %s failed (%lu)", host.c_str(), GetLastError());
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    return false;
  }

  DWORD statusCode = 0;
  DWORD size = sizeof statusCode;
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &statusCode, &size,
                          WINHTTP_NO_HEADER_INDEX)) {
    status = statusCode;
  }

  // Read in pieces of our own size, never more than the cap allows, and with
  // the deadline looked at between them: a reply that trickles in under the
  // receive time-out, or one of a gigabyte, ends here.
  bool ok = true;
  std::vector<char> chunk(16384);
  for (;;) {
    if (GetTickCount64() >= deadline) {
      error = formatString("HTTPS request to %s failed (%lu)", host.c_str(),
                           static_cast<unsigned long>(ERROR_WINHTTP_TIMEOUT));
      ok = false;
      break;
    }
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available) || available == 0)
      break;
    // One byte past the cap is enough to know the reply is too big.
    const size_t room = limits.maxReplyBytes + 1 - response.size();
    const DWORD want =
        static_cast<DWORD>(std::min<size_t>({static_cast<size_t>(available), chunk.size(), room}));
    DWORD read = 0;
    if (!WinHttpReadData(request, chunk.data(), want, &read) || read == 0)
      break;
    response.append(chunk.data(), read);
    if (response.size() > limits.maxReplyBytes) {
      error = replyTooLargeText(host, limits.maxReplyBytes);
      ok = false;
      break;
    }
  }
  if (!ok) {
    status = 0;
    response.clear();
  }

  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  return ok;
}

}  // namespace tvx
