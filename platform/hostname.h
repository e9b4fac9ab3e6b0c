// The computer's host name as the user knows it (on Windows the physical DNS
// host name, without the domain).
#pragma once

#include <string>

#include "base/result.h"

namespace zv::platform {

Result<std::string> hostName();

}  // namespace zv::platform
