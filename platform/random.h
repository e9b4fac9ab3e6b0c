// Cryptographic random bytes from the system (BCryptGenRandom on Windows,
// getrandom elsewhere).
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace zv::platform {

// Fills out completely or fails; never a partial fill.
Status randomBytes(std::span<uint8_t> out);

}  // namespace zv::platform
