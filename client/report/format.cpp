/*
 * Turns numbers into display text: port lists grouped into runs, stream resolution labels, and
 * printf-style output returned as a std::string.
 */
#include "client/report/format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace zv {

std::string udpGroups(std::vector<int64_t>& ports) {
  std::sort(ports.begin(), ports.end());
  std::string out;
  for (size_t i = 0; i < ports.size();) {
    // j advances while the next port is exactly one higher. Example: {7, 3, 4, 5} sorts to 3, 4,
    // 5, 7 and gives "3-5, 7".
    size_t j = i;
    while (j + 1 < ports.size() && ports[j + 1] == ports[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(ports[i]);
    if (j > i) out += "-" + std::to_string(ports[j]);
    i = j + 1;
  }
  return out;
}

std::string resName(int64_t w, int64_t h) {
  if (w <= 0 || h <= 0) return "—";
  if (h == 720) return "720p";
  if (h == 1080) return "1080p";
  if (w == 2560 && h == 1440) return "1440p";
  if (w == 3840 && h == 2160) return "4K";
  return std::to_string(w) + "×" + std::to_string(h);
}

std::string strf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The length pass uses up ap, so the second vsnprintf writes from the untouched copy ap2.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    // One extra byte leaves room for the terminator vsnprintf writes; the resize after drops it.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

}  // namespace zv
