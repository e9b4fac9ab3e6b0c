// Protected storage: bytes sealed so that only the current user account can
// open them again. On Windows this is DPAPI bound to the user (no entropy, no
// machine flag, never a prompt). Elsewhere it is authenticated encryption
// with a random key that belongs to the user: a 0600 file under the user's
// configuration folder ("ZAVRO"/"zavro_check"/"protect.key"), created on the
// first protect. Sealed bytes from another user or another key, and damaged
// bytes, fail to open with an error; nothing is ever half-opened.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zv::platform {

enum class ProtectOp {
  Protect,    // CryptProtectData
  Unprotect,  // CryptUnprotectData
};

// The text of the error for empty input, which is refused before the system
// is asked (DPAPI cannot seal nothing, and nothing is not a sealed blob).
inline constexpr const char* kEmptyDataText = "пустые данные";

// Seals or opens input. Empty input is the error kEmptyDataText; a system
// failure carries the system's own message.
Result<std::string> protectData(ProtectOp op, std::string_view input);

}  // namespace zv::platform
