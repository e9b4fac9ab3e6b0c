// Registry keys and typed values.
//
// Windows: the real registry (HKEY_CURRENT_USER / HKEY_LOCAL_MACHINE), 64-bit
// view, names converted between UTF-8 and UTF-16 at the system call.
//
// Elsewhere: a stand-in with the same behaviour, a store of keys and typed
// values kept in one file. The file is $ZV_REGISTRY_FILE when that is set
// (tests point it at their own temporary folder), otherwise
// <user configuration folder>/ZAVRO/zavro_check/registry.txt. Every change
// rewrites the file atomically; every read loads it afresh, so two processes
// see each other's changes like on the real registry.
//
// Contracts shared by both:
//   - Key paths use "\" between parts; key and value names compare without
//     regard to ASCII letter case, and keep the case they were created with.
//   - The empty value name is the key's default (unnamed) value.
//   - A missing key or value is an error with ErrCode::NotFound.
//   - REG_EXPAND_SZ is returned as stored, never expanded.
//   - Failing calls leave their outputs untouched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zv::platform {

enum class RegRoot { CurrentUser, LocalMachine };

// Read = KEY_QUERY_VALUE, Write = KEY_SET_VALUE. A key opened for Read
// refuses changes; one opened for Write refuses reads (as on Windows).
enum class RegAccess { Read, Write };

// String = REG_SZ, ExpandString = REG_EXPAND_SZ, DWord = REG_DWORD,
// QWord = REG_QWORD; any other kind of value (binary, multi-string...) reads
// as Other with no data.
enum class RegType { String, ExpandString, DWord, QWord, Other };

struct RegValue {
  RegType type = RegType::Other;
  std::string text;          // String, ExpandString: UTF-8
  std::uint64_t number = 0;  // DWord (zero-extended), QWord
};

// An open key. Move-only; closed when destroyed.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey();
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens an existing key; NotFound when it or a parent is missing.
  static Result<RegKey> open(RegRoot root, std::string_view path, RegAccess access);
  // Opens the key, creating it and its missing parents first.
  static Result<RegKey> create(RegRoot root, std::string_view path, RegAccess access);
  // Deletes a key with all its subkeys and values (test set-up and clean-up).
  // NotFound when the key does not exist.
  static Status deleteTree(RegRoot root, std::string_view path);

  bool isOpen() const;

  // One value with its type. NotFound when the value does not exist.
  Result<RegValue> read(std::string_view name) const;
  // A REG_SZ or REG_EXPAND_SZ value's text (not expanded); another type is
  // an error with ErrCode::Unsupported.
  Result<std::string> readString(std::string_view name) const;

  Status setDWord(std::string_view name, std::uint32_t value);
  Status setQWord(std::string_view name, std::uint64_t value);
  // type must be String or ExpandString (else ErrCode::Unsupported).
  Status setString(std::string_view name, std::string_view text, RegType type = RegType::String);
  // NotFound when the value does not exist.
  Status deleteValue(std::string_view name);

 private:
  void close();

  // Windows: the HKEY. Elsewhere: where the key lives in the stand-in store.
  void* handle_ = nullptr;
  RegRoot root_ = RegRoot::CurrentUser;
  std::string path_;
  RegAccess access_ = RegAccess::Read;
  bool open_ = false;
};

}  // namespace zv::platform
