// Elevated start through the shell's "runas" verb, which shows the system's
// elevation prompt.
#include <windows.h>
#include <shellapi.h>

#include "platform/elevate.h"
#include "platform/win_text.h"

namespace zv::platform {

Result<std::optional<std::uint32_t>> runElevated(const std::string& file, const std::string& parameters,
                                                 std::chrono::milliseconds wait) {
  std::wstring wfile = win::widen(file), wparams = win::widen(parameters);
  SHELLEXECUTEINFOW shellExecuteInfo{};
  shellExecuteInfo.cbSize = sizeof shellExecuteInfo;
  // Keeps the process handle open so the wait and exit-code query below can use it; the Closer
  // releases it.
  shellExecuteInfo.fMask = SEE_MASK_NOCLOSEPROCESS;
  shellExecuteInfo.hwnd = nullptr;
  shellExecuteInfo.lpVerb = L"runas";
  shellExecuteInfo.lpFile = wfile.c_str();
  shellExecuteInfo.lpParameters = wparams.c_str();
  shellExecuteInfo.lpDirectory = nullptr;
  shellExecuteInfo.nShow = SW_HIDE;
  if (!ShellExecuteExW(&shellExecuteInfo)) {
    DWORD code = GetLastError();
    // Only a declined prompt gets a kind; any other failure keeps ErrCode::None and carries only
    // the system code.
    ErrCode kind = code == ERROR_CANCELLED ? ErrCode::Cancelled : ErrCode::None;
    // The system's message alone: it is shown after the caller's own words.
    std::string text = win::lastErrorText("ShellExecuteEx", code);
    // Removes as many leading characters as "ShellExecuteEx: " has, leaving the text after that
    // prefix.
    text.erase(0, sizeof("ShellExecuteEx: ") - 1);
    return unexpected(Error(text, kind, static_cast<long>(code)));
  }
  // With no handle returned there is nothing to wait on, so the result is an empty optional, not
  // an error.
  if (!shellExecuteInfo.hProcess) return std::optional<std::uint32_t>{};
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{shellExecuteInfo.hProcess};
  // Clamps the wait to DWORD range: a negative wait becomes 0 ms, and 3000000000 ms is capped at
  // 2147483647.
  auto ms = wait.count() < 0 ? 0 : (wait.count() > 0x7fffffff ? 0x7fffffff : wait.count());
  WaitForSingleObject(shellExecuteInfo.hProcess, static_cast<DWORD>(ms));
  DWORD code = kStillActive;
  // A failed query reads as kStillActive, the same as a process still running when the wait ran
  // out.
  if (!GetExitCodeProcess(shellExecuteInfo.hProcess, &code)) code = kStillActive;
  return std::optional<std::uint32_t>{code};
}

}  // namespace zv::platform
