// Registry through the Win32 API, always in the 64-bit view so a 32-bit and
// a 64-bit build see the same keys.
#include <windows.h>

#include <vector>

#include "platform/registry.h"
#include "platform/win_text.h"

namespace zv::platform {
namespace {

HKEY rootKey(RegRoot r) { return r == RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

REGSAM samOf(RegAccess a) { return (a == RegAccess::Read ? KEY_QUERY_VALUE : KEY_SET_VALUE) | KEY_WOW64_64KEY; }

Error regError(const std::string& what, LSTATUS code) {
  ErrCode ec = (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) ? ErrCode::NotFound : ErrCode::None;
  return Error(win::lastErrorText(what.c_str(), static_cast<unsigned long>(code)), ec, static_cast<long>(code));
}

const char* rootName(RegRoot r) { return r == RegRoot::CurrentUser ? "HKCU" : "HKLM"; }

HKEY hkey(void* h) { return static_cast<HKEY>(h); }

}  // namespace

// Calling it again after a close finds handle_ null, so it only resets the flags.
void RegKey::close() {
  if (handle_) RegCloseKey(hkey(handle_));
  handle_ = nullptr;
  open_ = false;
}

bool RegKey::isOpen() const { return open_; }

// On failure no RegKey is built, so no handle is left open; on success the returned key owns the
// handle, and close() is what releases it.
Result<RegKey> RegKey::open(RegRoot root, std::string_view path, RegAccess access) {
  HKEY h = nullptr;
  LSTATUS rc = RegOpenKeyExW(rootKey(root), win::widen(path).c_str(), 0, samOf(access), &h);
  // The error text names the call, the root and the path, for example "RegOpenKeyEx
  // HKCU\Software\Example".
  if (rc != ERROR_SUCCESS) return unexpected(regError(std::string("RegOpenKeyEx ") + rootName(root) + "\\" + std::string(path), rc));
  RegKey k;
  k.handle_ = h;
  k.root_ = root;
  k.path_ = std::string(path);
  k.access_ = access;
  k.open_ = true;
  return k;
}

// RegCreateKeyExW opens the key when it already exists and otherwise creates it, including missing
// parents, as a non-volatile key that persists across restarts; no disposition is requested, so
// the caller cannot tell which of the two happened.
Result<RegKey> RegKey::create(RegRoot root, std::string_view path, RegAccess access) {
  HKEY h = nullptr;
  LSTATUS rc = RegCreateKeyExW(rootKey(root), win::widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               samOf(access), nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS)
    return unexpected(regError(std::string("RegCreateKeyEx ") + rootName(root) + "\\" + std::string(path), rc));
  RegKey k;
  k.handle_ = h;
  k.root_ = root;
  k.path_ = std::string(path);
  k.access_ = access;
  k.open_ = true;
  return k;
}

Status RegKey::deleteTree(RegRoot root, std::string_view path) {
  // An empty path would name the root key itself, so it is rejected before any Win32 call.
  if (path.empty()) return unexpected(Error("registry: refusing to delete a root key"));
  // With a subkey name RegDeleteTree removes the subkey itself as well.
  LSTATUS rc = RegDeleteTreeW(rootKey(root), win::widen(path).c_str());
  // A path that does not exist gives ERROR_FILE_NOT_FOUND, which regError turns into
  // ErrCode::NotFound.
  if (rc != ERROR_SUCCESS) return unexpected(regError(std::string("RegDeleteTree ") + rootName(root) + "\\" + std::string(path), rc));
  return ok();
}

Result<RegValue> RegKey::read(std::string_view name) const {
  if (!open_) return unexpected(Error("registry key is not open"));
  const std::wstring wname = win::widen(name);
  const std::string what = "RegQueryValueEx \"" + std::string(name) + "\"";
  DWORD type = 0;
  DWORD size = 0;
  // This first call passes no buffer, so it only fetches the type and the byte size; if it fails,
  // for example on a missing value, the loop below is skipped and that status is reported.
  LSTATUS rc = RegQueryValueExW(hkey(handle_), wname.c_str(), nullptr, &type, nullptr, &size);
  std::vector<BYTE> buf;
  // The value may grow between the size query and the read: ask again with
  // the new size a few times.
  for (int attempt = 0; rc == ERROR_SUCCESS; ++attempt) {
    // The buffer is zero-filled and one wchar_t longer than the reported size.
    buf.assign(size + sizeof(wchar_t), 0);
    DWORD got = size;
    rc = RegQueryValueExW(hkey(handle_), wname.c_str(), nullptr, &type, buf.data(), &got);
    if (rc == ERROR_SUCCESS) {
      size = got;
      break;
    }
    // On ERROR_MORE_DATA, got holds the size now needed, and the loop retries with it; after
    // attempt 8 the status stays ERROR_MORE_DATA, so there are at most nine reads before the error
    // is returned.
    if (rc == ERROR_MORE_DATA && attempt < 8) {
      size = got;
      rc = ERROR_SUCCESS;
    }
  }
  if (rc != ERROR_SUCCESS) return unexpected(regError(what, rc));
  RegValue v;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      v.type = type == REG_SZ ? RegType::String : RegType::ExpandString;
      // Stored strings need not end with a NUL; when they do, drop it.
      std::wstring_view w(reinterpret_cast<const wchar_t*>(buf.data()), size / sizeof(wchar_t));
      while (!w.empty() && w.back() == L'\0') w.remove_suffix(1);
      v.text = win::narrow(w);
      break;
    }
    case REG_DWORD:
      if (size < 4) return unexpected(Error(what + ": short REG_DWORD"));
      v.type = RegType::DWord;
      // Little-endian, as Windows stores REG_DWORD: the bytes 78 56 34 12 give 0x12345678.
      v.number = static_cast<std::uint64_t>(buf[0]) | static_cast<std::uint64_t>(buf[1]) << 8 |
                 static_cast<std::uint64_t>(buf[2]) << 16 | static_cast<std::uint64_t>(buf[3]) << 24;
      break;
    case REG_QWORD:
      if (size < 8) return unexpected(Error(what + ": short REG_QWORD"));
      v.type = RegType::QWord;
      // Walks from byte 7 down to byte 0, so buf[0] ends up lowest; eight 8-bit shifts push any
      // earlier contents of v.number out of the 64 bits.
      for (int i = 7; i >= 0; --i) v.number = v.number << 8 | buf[static_cast<size_t>(i)];
      break;
    default:
      // Types such as REG_BINARY or REG_MULTI_SZ are reported as Other, with neither text nor
      // number taken from the buffer.
      v.type = RegType::Other;
  }
  return v;
}

Result<std::string> RegKey::readString(std::string_view name) const {
  ASSIGN_OR_RETURN(RegValue v, read(name));
  if (v.type != RegType::String && v.type != RegType::ExpandString)
    return unexpected(Error("registry value \"" + std::string(name) + "\": not text", ErrCode::Unsupported));
  // An ExpandString is returned exactly as stored; nothing here expands environment references.
  return std::move(v.text);
}

namespace {

// Shared by every setter; it receives the key's handle and open flag as plain values.
Status setRaw(void* h, bool open, std::string_view name, DWORD type, const BYTE* data, DWORD size) {
  if (!open) return unexpected(Error("registry key is not open"));
  LSTATUS rc = RegSetValueExW(hkey(h), win::widen(name).c_str(), 0, type, data, size);
  if (rc != ERROR_SUCCESS) return unexpected(regError("RegSetValueEx \"" + std::string(name) + "\"", rc));
  return ok();
}

}  // namespace

Status RegKey::setDWord(std::string_view name, std::uint32_t value) {
  BYTE b[4];
  // Least significant byte first, the same order read() uses to decode REG_DWORD.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<BYTE>(value >> (8 * i));
  return setRaw(handle_, open_, name, REG_DWORD, b, sizeof b);
}

Status RegKey::setQWord(std::string_view name, std::uint64_t value) {
  BYTE b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<BYTE>(value >> (8 * i));
  return setRaw(handle_, open_, name, REG_QWORD, b, sizeof b);
}

Status RegKey::setString(std::string_view name, std::string_view text, RegType type) {
  if (type != RegType::String && type != RegType::ExpandString)
    return unexpected(Error("registry text value of a non-text type", ErrCode::Unsupported));
  std::wstring w = win::widen(text);
  // The byte count includes the terminating NUL that c_str() provides: "ab" is three wchar_t, so 6
  // bytes.
  const DWORD bytes = static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t));
  return setRaw(handle_, open_, name, type == RegType::String ? REG_SZ : REG_EXPAND_SZ,
                reinterpret_cast<const BYTE*>(w.c_str()), bytes);
}

Status RegKey::deleteValue(std::string_view name) {
  if (!open_) return unexpected(Error("registry key is not open"));
  // Deleting a value that does not exist gives NotFound through regError.
  LSTATUS rc = RegDeleteValueW(hkey(handle_), win::widen(name).c_str());
  if (rc != ERROR_SUCCESS) return unexpected(regError("RegDeleteValue \"" + std::string(name) + "\"", rc));
  return ok();
}

}  // namespace zv::platform
