// Wall-clock time as the report shows it.
#pragma once

#include <ctime>
#include <string>

namespace zv::platform {

// The local time of t as RFC 3339 with whole seconds and the UTC offset,
// "Z" when the offset is zero: 2026-12-15T07:48:00+03:00.
std::string rfc3339Local(std::time_t t);

// Same for the current moment.
std::string rfc3339Now();

}  // namespace zv::platform
