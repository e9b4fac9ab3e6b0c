/*
 * Fills the span with one BCryptGenRandom call from the system-preferred generator. A negative
 * NTSTATUS is a failure and becomes the error's code.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/random.h"

namespace zv::platform {

Status randomBytes(std::span<uint8_t> out) {
  NTSTATUS st = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st < 0) return unexpected(Error("BCryptGenRandom failed", ErrCode::None, static_cast<long>(st)));
  return ok();
}

}  // namespace zv::platform
