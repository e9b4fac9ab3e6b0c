/*
 * Elevation where there is none: every call fails with ErrCode::Unsupported and starts nothing.
 */
#include "platform/elevate.h"

namespace zv::platform {

Result<std::optional<std::uint32_t>> runElevated(const std::string& file, const std::string& parameters,
                                                 std::chrono::milliseconds wait) {
  return unexpected(Error("запуск с правами администратора недоступен в этой системе", ErrCode::Unsupported));
}

}  // namespace zv::platform
