// The plain-text technical summary of a report: raw measurements and the
// inventory behind the findings, one fact per line, every line ending in a
// line break. Decides nothing; texts are inserted as they are.
#pragma once

#include <optional>
#include <string>

#include "client/report/model.h"

namespace zv {

// "да" / "нет".
std::string yesNo(bool v);

// Which network the check went through (no line break).
std::string viaText(const std::optional<NetIface>& via);

std::string techText(const Report& r);

}  // namespace zv
