// Ordering of findings by level: every "error", then "warn", "info", "ok",
// each group keeping the order in which the findings were produced.
#pragma once

#include <string_view>
#include <vector>

#include "client/report/model.h"

namespace zv {

// error = 0, warn = 1, info = 2, ok = 3; anything else sorts with error.
int levelWeight(std::string_view level);

// Stable sort by levelWeight.
void sortFindings(std::vector<Finding>& findings);

}  // namespace zv
