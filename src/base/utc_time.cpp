/*
 * Converts between seconds since 1970 UTC and ISO-style stamps with integer day arithmetic,
 * without the C library's time functions. civilFromSeconds and daysFromCivil are inverse
 * conversions over years counted from March, in 400-year eras of 146097 days, and floorDiv keeps
 * both right for negative values. utcNowStamp reads clock(); parseUtcStamp reads each field with
 * readInt, then carries out-of-range fields into the next unit.
 */
#include "base/utc_time.h"

#include "base/clock.h"
#include "base/text.h"

namespace tvx {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// 3000-12-31T23:59:59Z: the last second the Windows UTC conversion accepts.
constexpr int64_t kLatestStamp = 32535215999LL;

int64_t floorDiv(int64_t a, int64_t b) {
  // Rounds toward minus infinity: floorDiv(-1, 1000) is 0 - 1 = -1, where plain division gives 0.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Counting years from March puts the leap day last; 1970-01-01 gives era 4, yearOfEra 369,
  // dayOfYear 306, and finally 719468 - 719468 = 0.
  year -= month <= 2;
  const int64_t era = floorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;
};

CivilTime civilFromSeconds(int64_t seconds) {
  // Floor division sends times before 1970 to the previous day: -1 gives day -1 and second 86399,
  // which is 1969-12-31T23:59:59.
  int64_t days = floorDiv(seconds, kSecondsPerDay);
  int64_t secondOfDay = seconds - days * kSecondsPerDay;
  days += 719468;
  const int64_t era = floorDiv(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yearOfEra + era * 400 + (month <= 2);
  return {year,
          month,
          day,
          static_cast<int>(secondOfDay / 3600),
          static_cast<int>(secondOfDay / 60 % 60),
          static_cast<int>(secondOfDay % 60)};
}

// One scanf-style "%d": optional white space and sign, then digits. Values too
// large for an int are refused rather than wrapped.
bool readInt(const char*& p, int& value) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
    ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    ++p;
  if (*p < '0' || *p > '9')
    return false;
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    // 2147483648 is allowed so that -2147483648 can be read; the next check refuses it without a
    // minus sign.
    if (magnitude > 2147483648LL)
      return false;
  }
  if (!negative && magnitude > 2147483647LL)
    return false;
  value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

bool expect(const char*& p, char c) {
  if (*p != c)
    return false;
  ++p;
  return true;
}

}  // namespace

std::string utcNowStamp() {
  const int64_t millis = clock().wallMillis();
  const CivilTime t = civilFromSeconds(floorDiv(millis, 1000));
  // The milliseconds are padded with four zeros to seven fractional digits: millis 1500 prints the
  // seconds as "01.5000000".
  return formatString("%04lld-%02d-%02dT%02d:%02d:%02d.%03d0000Z", static_cast<long long>(t.year),
                      t.month, t.day, t.hour, t.minute, t.second,
                      static_cast<int>(millis - floorDiv(millis, 1000) * 1000));
}

std::string utcStampFromSeconds(int64_t seconds) {
  const CivilTime t = civilFromSeconds(seconds);
  return formatString("%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(t.year), t.month,
                      t.day, t.hour, t.minute, t.second);
}

int64_t parseUtcStamp(const std::string& text) {
  const char* p = text.c_str();
  int year, month, day, hour, minute, second;
  if (!(readInt(p, year) && expect(p, '-') && readInt(p, month) && expect(p, '-') &&
        readInt(p, day) && expect(p, 'T') && readInt(p, hour) && expect(p, ':') &&
        readInt(p, minute) && expect(p, ':') && readInt(p, second))) {
    return 0;
  }
  // Carry months into years first, the way the C library's normalisation does.
  const int64_t monthIndex = static_cast<int64_t>(month) - 1;
  // Month 13 becomes January of the next year, and month 0 December of the previous one; the day
  // is then added as an offset, so January 32 is February 1.
  const int64_t fullYear = static_cast<int64_t>(year) + floorDiv(monthIndex, 12);
  const int64_t monthOfYear = monthIndex - floorDiv(monthIndex, 12) * 12 + 1;
  const int64_t seconds = (daysFromCivil(fullYear, monthOfYear, 1) + day - 1) * kSecondsPerDay +
                          static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 +
                          second;
  // Hours, minutes and seconds carry the same way, so a negative field can pull a stamp before
  // 1970 and out of range.
  if (seconds < 0 || seconds > kLatestStamp)
    return 0;
  return seconds;
}

}  // namespace tvx
