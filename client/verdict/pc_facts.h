// Facts about the PC that several analysers share: which interface carries
// the internet traffic, whether firewall block rules hit the active network,
// version comparison, and small list helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/report/model.h"

namespace zv {

// Interface of the default route with the smallest metric. Entries are
// scanned in order from a best metric of 2^30; only a strictly smaller
// metric replaces the best, so the first of equal metrics wins and a metric
// of 2^30 or more is never chosen. Empty when nothing was chosen.
std::string defaultRouteVia(const PCInfo& pc);

// Whether the block rules hit the network profile that Windows uses for the
// internet connection now. Taken to apply when the active category is not
// known; false when the firewall is off for the active profile.
bool blockApplies(const std::vector<FwRule>& rules, const PCInfo& pc);

// a < b comparing the leading integers of the first three dot-separated
// pieces (leading blanks and a sign allowed; anything else reads as 0).
bool versionLess(std::string_view a, std::string_view b);

// The texts in their order with later duplicates removed.
std::vector<std::string> uniq(const std::vector<std::string>& items);

// items joined by sep.
std::string join(const std::vector<std::string>& items, std::string_view sep);

}  // namespace zv
