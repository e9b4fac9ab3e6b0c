// The settings advice as one finding of the "client" section.
#pragma once

#include <optional>

#include "client/report/model.h"

namespace zv {

// Level, title, text and fix for the advice (no area, no program lines):
// settings that can be improved ("warn" when important, else "info", with
// the apply fix), settings that fit ("ok"), a client never configured
// ("info" with the apply fix); none without advice or without a client.
std::optional<Finding> adviceFindingText(const std::optional<MLAdvice>& advice, const PCInfo& pc);

// adviceFindingText in the "client" section, with the client's path and an
// ordinary Moonlight installed beside it appended when the path is known.
std::optional<Finding> adviceFinding(const std::optional<MLAdvice>& advice, const PCInfo& pc);

}  // namespace zv
