/*
 * Estimates what a video adapter can decode from its vendor string and its normalised name, and
 * picks the adapter the stream advice rests on. capsOf lower-cases the name and strips its marks,
 * then tries its vendor's lists in order. It returns the flags and score of the first list that
 * matches, or a middle score when nothing matches. pickGPU runs capsOf over the adapters that
 * drive a display and keeps the one with the highest score.
 */
#include "client/advice/gpu_caps.h"

#include <initializer_list>
#include <regex>
#include <string>
#include <string_view>

#include "client/report/text_case.h"

namespace zv {
namespace {

// Compiled once: adapter names are matched on every advice.
// Intel HD, Iris and Iris Pro Graphics of the 500 and 600 series.
const std::regex kIntelHEVC(R"((hd|iris(\s+pro)?)\s+graphics\s+[56]\d\d\b)");
// NVIDIA MX150 and newer MX models.
const std::regex kNvidiaMX(R"(\bmx\s*(1[5-9]0|[2-9]\d0)\b)");
// AMD RX 400 to RX 900 and four-digit RX models.
const std::regex kAmdRX(R"(\brx\s*([4-9]\d{2}|[5-9]\d{3})\b)");

// Lower-cases, deletes every trademark mark, then joins whitespace runs with single spaces and
// trims the ends; for example, "  Intel(R)  UHD  " becomes "intel uhd".
std::string normalise(std::string_view name) {
  std::string s = lowerText(name);
  for (std::string_view junk : {"(r)", "(tm)", "®", "™"}) {
    // Each search restarts from the beginning, so a mark exposed by an earlier deletion is removed
    // too.
    for (size_t p; (p = s.find(junk)) != std::string::npos;) s.erase(p, junk.size());
  }
  std::string out;
  size_t i = 0;
  auto isWS = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < s.size()) {
    while (i < s.size() && isWS(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isWS(s[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(s, start, i - start);
    }
  }
  return out;
}

bool hasAny(const std::string& s, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) {
    if (s.find(p) != std::string::npos) return true;
  }
  return false;
}

bool search(const std::string& s, const std::regex& re) { return std::regex_search(s, re); }

}  // namespace

GPUCaps capsOf(const GPU& g) {
  std::string n = normalise(g.Name);
  if (g.Vendor == "intel") {
    // Any name under a known vendor keeps HW true; names matching no list get a middle score,
    // without HEVC and not weak.
    if (hasAny(n, {"arc", "iris xe", "uhd", "iris plus"}) || search(n, kIntelHEVC)) return {true, true, false, 60};
    if (hasAny(n, {"gma", "hd graphics 2000", "hd graphics 3000", "hd graphics 2500"})) return {true, false, true, 20};
    std::string bare = n;
    // A leading vendor word is stripped so that a bare "hd graphics" is caught with or without it.
    if (bare.rfind("intel", 0) == 0) bare = normalise(bare.substr(5));
    if (bare == "hd graphics") return {true, false, true, 20};
    return {true, false, false, 40};
  }
  if (g.Vendor == "nvidia") {
    if (hasAny(n, {"rtx", "gtx 16", "gtx 10", "gt 1030", "titan x", "titan v", "quadro p", "quadro t", "quadro rtx",
                   "rtx a"}) ||
        search(n, kNvidiaMX))
      return {true, true, false, 90};
    if (hasAny(n, {"gtx 950", "gtx 960"})) return {true, true, false, 70};
    // These short substrings also match inside longer names, and are tried only after the newer
    // families above failed.
    if (hasAny(n, {"gt 7", "gt 6", "gt 4", "gt 5", "gt 2", "gt 3", "nvs", "mx1"})) return {true, false, true, 30};
    return {true, false, false, 50};
  }
  if (g.Vendor == "amd") {
    if (search(n, kAmdRX) || hasAny(n, {"vega", "radeon graphics", "radeon 6", "radeon 7", "radeon 8", "r9 380",
                                        "r9 fury", "r9 nano", "r9 285", "radeon vii", "radeon pro w"}))
      return {true, true, false, 80};
    if (hasAny(n, {"hd 5", "hd 6", "hd 4", "r2", "r3", "r5 2", "radeon r2", "radeon r3"})) return {true, false, true, 30};
    return {true, false, false, 50};
  }
  // Any other vendor gets all-false capabilities and score 0.
  return {};
}

std::pair<GPU, GPUCaps> pickGPU(const HWInfo& hw) {
  bool anyDisplay = false;
  for (const GPU& g : hw.GPUs) anyDisplay = anyDisplay || g.Display;
  const GPU* best = nullptr;
  GPUCaps bestCaps;
  int64_t bestScore = -1;
  for (const GPU& g : hw.GPUs) {
    // Adapters without a display are skipped only when some adapter has one.
    if (anyDisplay && !g.Display) continue;
    GPUCaps c = capsOf(g);
    // Strictly greater keeps the first adapter on ties; since bestScore starts at -1, even a
    // score-0 adapter is chosen.
    if (c.Score > bestScore) {
      best = &g;
      bestCaps = c;
      bestScore = c.Score;
    }
  }
  // best stays null only when there are no adapters at all.
  if (!best) return {GPU{}, GPUCaps{}};
  return {*best, bestCaps};
}

}  // namespace zv
