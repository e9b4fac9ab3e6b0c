// Case-insensitive text comparison for the analysis and the advice.
// Windows reports names ("Up", "Public", "Domain", product names) in varying
// letter case, and some of them are Cyrillic ("Защитник Windows"), so byte
// lower-casing is not enough.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// The text with every character replaced by its simple case folding
// (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters). Bytes that
// are not valid UTF-8 pass through unchanged.
std::string foldCase(std::string_view s);

// a and b are equal after foldCase.
bool equalFold(std::string_view a, std::string_view b);

// Plain substring test (both sides as given).
inline bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace zv
