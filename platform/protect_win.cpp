// Protected storage on Windows: DPAPI bound to the current user account.
// No description, no entropy, no machine flag; CRYPTPROTECT_UI_FORBIDDEN so a
// background task never waits on a dialog.
#include <windows.h>
#include <wincrypt.h>

#include "platform/protect.h"
#include "platform/win_text.h"

namespace zv::platform {
namespace {

// The output buffer is the system's (LocalAlloc); it goes back with LocalFree
// on every way out.
struct LocalBlob {
  DATA_BLOB blob{0, nullptr};
  LocalBlob() = default;
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;
  ~LocalBlob() {
    if (blob.pbData) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

}  // namespace

Result<std::string> protectData(ProtectOp op, std::string_view input) {
  if (input.empty()) return unexpected(Error(kEmptyDataText));
  if (input.size() > 0xFFFFFFFFu) return unexpected(Error("данные слишком велики"));

  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(input.size());
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(input.data()));
  LocalBlob out;
  BOOL done = FALSE;
  const char* what = nullptr;
  if (op == ProtectOp::Protect) {
    what = "CryptProtectData";
    done = CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob);
  } else {
    what = "CryptUnprotectData";
    done = CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob);
  }
  if (!done) {
    DWORD err = GetLastError();
    return unexpected(Error(win::lastErrorText(what, err), ErrCode::None, static_cast<long>(err)));
  }
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace zv::platform
