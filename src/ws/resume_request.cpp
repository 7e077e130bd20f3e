/*
 * Reads the resume parameter from a handshake's request target. parseResumeRequest scans the query
 * parameters in order, and the first one named resume decides the result. parsePosition splits an
 * E.N value at its first dot and checks the epoch's characters and length; parseSeq then reads N
 * in decimal.
 */
#include "ws/resume_request.h"

#include <cstddef>
#include <cstdint>

namespace tvx {
namespace {

// Epochs are URL-safe base64; a longer text is nobody's epoch.
constexpr size_t kMaxEpochLength = 64;
// 20 digits hold every uint64_t, and a few more besides.
constexpr size_t kMaxSeqDigits = 20;

bool isEpochCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool parseSeq(const std::string& digits, uint64_t& seq) {
  if (digits.empty() || digits.size() > kMaxSeqDigits)
    return false;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // At seq 1844674407370955161, the digit 5 still fits (giving UINT64_MAX), but 6 is refused.
    if (seq > (UINT64_MAX - digit) / 10)
      return false;
    seq = seq * 10 + digit;
  }
  return true;
}

ResumeRequest parsePosition(const std::string& value) {
  const ResumeRequest request{ResumeRequest::Kind::Malformed, "", 0};
  const size_t dot = value.find('.');
  if (dot == 0 || dot == std::string::npos || dot > kMaxEpochLength)
    return request;
  for (size_t i = 0; i < dot; ++i) {
    if (!isEpochCharacter(value[i]))
      return request;
  }
  uint64_t seq = 0;
  // A second dot ends up among the digits, so parseSeq refuses it.
  if (!parseSeq(value.substr(dot + 1), seq))
    return request;
  return ResumeRequest{ResumeRequest::Kind::After, value.substr(0, dot), seq};
}

}  // namespace

ResumeRequest parseResumeRequest(const std::string& target) {
  const size_t queryAt = target.find('?');
  if (queryAt == std::string::npos)
    return ResumeRequest{};
  const size_t queryEnd = target.find('#', queryAt);
  const std::string query = target.substr(queryAt + 1, queryEnd - queryAt - 1);
  size_t at = 0;
  // Using <= lets an empty last parameter be looked at too, as after a trailing '&' or in an empty
  // query.
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos)
      end = query.size();
    const std::string parameter = query.substr(at, end - at);
    if (parameter == "resume" || parameter == "resume=")
      return ResumeRequest{ResumeRequest::Kind::Fresh, "", 0};
    if (parameter.compare(0, 7, "resume=") == 0)
      return parsePosition(parameter.substr(7));
    at = end + 1;
  }
  return ResumeRequest{};
}

}  // namespace tvx
