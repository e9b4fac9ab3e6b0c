// UTF-8 <-> UTF-16 for the Windows implementations. Included only by
// platform/*_win.cpp.
#pragma once

#include <string>
#include <string_view>

namespace zv::platform::win {

std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);
// "what: <system message> (code)" for a GetLastError value.
std::string lastErrorText(const char* what, unsigned long code);

}  // namespace zv::platform::win
