#include <cstdio>

#include "platform/clock.h"

namespace zv::platform {

// Implemented per system: the broken-down local time of t.
bool localTime(std::time_t t, std::tm* out);

namespace {

// Seconds since 1970 of a broken-down time read as UTC (no time zone data
// needed, so the offset comes out the same on every system).
long long civilSeconds(const std::tm& tm) {
  long long y = tm.tm_year + 1900LL;
  long long m = tm.tm_mon + 1;
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + tm.tm_mday - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long long days = era * 146097 + doe - 719468;
  return days * 86400 + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
}

}  // namespace

std::string rfc3339Local(std::time_t t) {
  std::tm tm{};
  if (!localTime(t, &tm)) return "";
  long long off = civilSeconds(tm) - static_cast<long long>(t);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  off /= 60;
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, off / 60, off % 60);
  return out + buf;
}

std::string rfc3339Now() { return rfc3339Local(std::time(nullptr)); }

}  // namespace zv::platform
