/*
 * Converts between UTF-8 and UTF-16 by calling Win32 twice, once to measure and once to fill, and
 * turns system error codes into one-line messages; empty input returns empty at once without
 * calling Windows.
 */
#include <windows.h>

#include "platform/win_text.h"

namespace zv::platform::win {

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  // With no output buffer the call only returns the length needed, counted in wchar_t.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string lastErrorText(const char* what, unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string msg;
  // Trailing CR, LF, spaces and periods are stripped so the message sits inside "what: message".
  if (n && buf) {
    msg = narrow(std::wstring_view(buf, n));
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.')) msg.pop_back();
  }
  if (buf) LocalFree(buf);
  // When the system has no text for the code, this falls back to a form like "error 1234".
  if (msg.empty()) msg = "error " + std::to_string(code);
  return std::string(what) + ": " + msg;
}

}  // namespace zv::platform::win
