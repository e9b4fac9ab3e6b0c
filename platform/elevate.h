// Starting a program with administrator rights through the system's
// elevation prompt.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace zv::platform {

// Windows exit code of a process that has not ended yet (STILL_ACTIVE).
inline constexpr std::uint32_t kStillActive = 259;
// Windows error when the user declines the elevation prompt.
inline constexpr long kErrorCancelled = 1223;

// Starts file with the parameter text as administrator, hidden, and waits
// up to wait for it to end. Result: its exit code (kStillActive when it is
// still running), or nullopt when the system handed back no process.
// Errors: the start failure with the system's text and code in sysCode
// (kErrorCancelled and ErrCode::Cancelled when the prompt was declined);
// ErrCode::Unsupported on systems without elevation.
Result<std::optional<std::uint32_t>> runElevated(const std::string& file, const std::string& parameters,
                                                 std::chrono::milliseconds wait);

}  // namespace zv::platform
