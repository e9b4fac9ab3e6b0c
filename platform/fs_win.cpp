/*
 * Windows file-system helpers that take UTF-8 paths and widen them for each Win32 call. Failures
 * become Error values through sysError, and Handle closes every opened file on early return.
 * makeDirs uses dirName to climb to the first existing ancestor, then creates each level on the
 * way back down.
 */
#include <windows.h>
#include <shlobj.h>

#include <cstdlib>

#include "platform/fs.h"
#include "platform/win_text.h"

namespace zv::platform {
namespace {

// Only the two not-found codes become ErrCode::NotFound and all others None; the raw code is kept
// either way, and the text starts from what and path, e.g. "open C:\a.txt".
Error sysError(const char* what, const std::string& path, DWORD err) {
  ErrCode code = (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) ? ErrCode::NotFound : ErrCode::None;
  return Error(win::lastErrorText((std::string(what) + " " + path).c_str(), err), code, static_cast<long>(err));
}

// Copying is deleted so each handle closes once; the INVALID_HANDLE_VALUE that a failed
// CreateFileW returns is never closed.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { if (h != INVALID_HANDLE_VALUE) CloseHandle(h); }
};

}  // namespace

Result<std::string> userConfigDir() {
  const wchar_t* v = _wgetenv(L"APPDATA");
  if (!v || !*v) return unexpected(Error("%AppData% is not defined"));
  return win::narrow(v);
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // 0 means failure and a value above the buffer size is the length needed, so both fall back to
  // the fixed directory.
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring s(buf, n);
  while (s.size() > 3 && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
  return win::narrow(s);
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '\\' && out.back() != '/') out += '\\';
  out += b;
  return out;
}

std::string dirName(std::string_view path) {
  auto pos = path.find_last_of("\\/");
  if (pos == std::string_view::npos) return "";
  // A separator at index 2 after a drive letter is the root: "C:\f" gives "C:\", not the
  // drive-relative "C:".
  if (pos == 2 && path.size() > 1 && path[1] == ':') return std::string(path.substr(0, 3));
  return std::string(path.substr(0, pos));
}

Result<std::string> readFile(const std::string& path) {
  Handle f(CreateFileW(win::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (f.h == INVALID_HANDLE_VALUE) return unexpected(sysError("open", path, GetLastError()));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr)) return unexpected(sysError("read", path, GetLastError()));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

Status writeFile(const std::string& path, std::string_view bytes, int /*mode*/) {
  // CREATE_ALWAYS truncates an existing file; share mode 0 keeps others out until the handle
  // closes.
  Handle f(CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (f.h == INVALID_HANDLE_VALUE) return unexpected(sysError("open", path, GetLastError()));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(f.h, bytes.data() + done, want, &n, nullptr)) return unexpected(sysError("write", path, GetLastError()));
    done += n;
  }
  return ok();
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return unexpected(sysError("rename", from, GetLastError()));
  return ok();
}

Status makeDirs(const std::string& path, int /*mode*/) {
  if (path.empty()) return ok();
  DWORD attr = GetFileAttributesW(win::widen(path).c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) {
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return ok();
    return unexpected(Error("mkdir " + path + ": not a directory"));
  }
  std::string parent = dirName(path);
  // Recursion stops at a name without separators or at a root that dirName returns unchanged, such
  // as "C:\".
  if (!parent.empty() && parent != path) RETURN_IF_ERROR(makeDirs(parent, 0));
  if (!CreateDirectoryW(win::widen(path).c_str(), nullptr)) {
    DWORD e = GetLastError();
    // A directory made by someone else since the attribute check is not an error.
    if (e != ERROR_ALREADY_EXISTS) return unexpected(sysError("mkdir", path, e));
  }
  return ok();
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(win::widen(path).c_str())) return unexpected(sysError("remove", path, GetLastError()));
  return ok();
}

bool fileExists(const std::string& path) {
  return GetFileAttributesW(win::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace zv::platform
