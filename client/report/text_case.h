// Text helpers for what PowerShell and the registry hand us (adapter
// names, paths, Windows' Russian wordings): trimming and letter case.
// Lower-casing covers ASCII, Latin-1, Greek and Cyrillic letters, which is
// what the comparisons made on these texts need; other characters pass through unchanged. Bytes that are
// not valid UTF-8 pass through unchanged too.
#pragma once

#include <string>
#include <string_view>

namespace zv {

std::string lowerText(std::string_view s);
// Removes leading and trailing white space, ASCII and Unicode.
std::string trimSpace(std::string_view s);

// The code point of UTF-8 text at i, advancing i; a broken sequence gives
// U+FFFD and advances one byte.
char32_t nextCodePoint(std::string_view s, size_t& i);

// ASCII letters only: for identifiers such as PnP device ids.
std::string upperASCII(std::string_view s);
// Equal after lowerText.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace zv
