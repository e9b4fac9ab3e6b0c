/*
 * Derives shared facts from a PCInfo: the route interface with the lowest metric, and from it the
 * firewall profile that decides whether block rules matter. Also parses loose dotted version
 * strings and offers order-keeping list helpers; no state is kept between calls.
 */
#include "client/verdict/pc_facts.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "client/report/text_case.h"

namespace zv {

std::string defaultRouteVia(const PCInfo& pc) {
  // Any metric at or above this start value never wins, and with no routes the result stays empty.
  int64_t best = int64_t{1} << 30;
  std::string via;
  for (const Route& r : pc.Routes) {
    if (r.Metric < best) {
      best = r.Metric;
      via = r.Interface;
    }
  }
  return via;
}

bool blockApplies(const std::vector<FwRule>& rules, const PCInfo& pc) {
  std::string r = defaultRouteVia(pc);
  std::string category;
  bool matched = false;
  for (const NetProfile& p : pc.Profiles) {
    if (p.Interface == r) {
      category = p.Category;
      matched = true;
      break;
    }
  }
  // Windows names a domain network "DomainAuthenticated" while the firewall
  // profile is just "Domain".
  if (category.rfind("Domain", 0) == 0) category = "Domain";
  // An unmatched interface or an empty category leaves the active profile unknown, so the rules
  // are taken to apply.
  if (!matched || category.empty()) return true;

  bool profileOn = true;
  // A missing profile entry keeps the firewall counted as on; if several entries match, the last
  // one decides.
  for (const FwProfile& f : pc.FwProfiles) {
    if (equalFold(f.Name, category)) profileOn = f.Enabled;
  }
  if (!profileOn) return false;

  std::string cat = lowerText(category);
  for (const FwRule& rule : rules) {
    std::string p = lowerText(rule.Profile);
    // Substring test on the lowered texts: category "Private" matches a rule profile "Private,
    // Public"; an empty profile or one containing "any" matches every category.
    if (p.empty() || p.find("any") != std::string::npos || p.find(cat) != std::string::npos) return true;
  }
  return false;
}

namespace {

// The integer at the start of piece (strtol-like), 0 when there is none;
// saturates instead of overflowing.
int64_t leadingInt(std::string_view piece) {
  size_t i = 0;
  while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t' || piece[i] == '\n' || piece[i] == '\r' ||
                              piece[i] == '\v' || piece[i] == '\f'))
    ++i;
  bool neg = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
    neg = piece[i] == '-';
    ++i;
  }
  int64_t v = 0;
  for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
    int d = piece[i] - '0';
    // Once saturated, further digits keep it at INT64_MAX while still being consumed, so the loop
    // ends at the first non-digit.
    if (v > (INT64_MAX - d) / 10) {
      v = INT64_MAX;
      continue;
    }
    v = v * 10 + d;
  }
  return neg ? -v : v;
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

bool versionLess(std::string_view a, std::string_view b) {
  auto pa = splitDots(a);
  auto pb = splitDots(b);
  for (size_t i = 0; i < 3; ++i) {
    int64_t x = i < pa.size() ? leadingInt(pa[i]) : 0;
    int64_t y = i < pb.size() ? leadingInt(pb[i]) : 0;
    if (x != y) return x < y;
  }
  return false;
}

std::vector<std::string> uniq(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& s : items) {
    // Linear search per item keeps the first occurrence of each text, at quadratic cost.
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace zv
