#include "client/report/findings.h"

#include <algorithm>

namespace zv {

int levelWeight(std::string_view level) {
  // A level outside the four sorts with "error": an unknown level must not
  // hide a problem behind the "ok" findings.
  if (level == "error") return 0;
  if (level == "warn") return 1;
  if (level == "info") return 2;
  if (level == "ok") return 3;
  return 0;
}

void sortFindings(std::vector<Finding>& findings) {
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return levelWeight(a.Level) < levelWeight(b.Level); });
}

}  // namespace zv
