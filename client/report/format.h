// Formatting shared by the analysis, the advice, the settings store and the
// text report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// Ports sorted ascending (the list is sorted in place), runs of consecutive
// numbers as "first-last", lone numbers alone, joined by ", ". A repeated
// number starts a new entry: {5, 5} gives "5, 5".
std::string udpGroups(std::vector<int64_t>& ports);

// Display name of a stream resolution: "720p", "1080p", "1440p", "4K",
// "1600×900", or "—" when either side is not positive.
std::string resName(int64_t w, int64_t h);

// printf into a std::string (GCC 12 has no <format>).
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zv
