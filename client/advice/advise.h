// Moonlight stream settings that suit this PC and this connection.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "client/report/model.h"

namespace zv {

// Display names of the client's codec and decoder codes; any code outside
// the known ones shows as "автоматически".
std::string codecName(int64_t code);
std::string decoderName(int64_t code);

// The bitrate (kbit/s) that the stream tests carried without loss, and why;
// (0, "") when no test limits it. The lowest limit of all tests wins, the
// earlier test on ties.
std::pair<int64_t, std::string> netLimitKbps(const NetResults& net);

// The interface of the default route is a wireless one.
bool onWiFi(const PCInfo& pc);

// The advice for the current settings cur: never absent, changes no input.
// Changes and Reasons stay null lists when nothing was added.
MLAdvice adviseMoonlight(const MLSettings& cur, const PCInfo& pc, const HWInfo& hw, const NetResults& net);

}  // namespace zv
