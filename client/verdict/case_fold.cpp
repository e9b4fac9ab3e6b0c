/*
 * Folds the letter case of UTF-8 text one code point at a time: decodeUTF8 reads a sequence,
 * foldChar maps it, and putUTF8 writes the result back, so equalFold compares two texts by folding
 * both. Malformed bytes are copied through one by one instead of being dropped.
 */
#include "client/verdict/case_fold.h"

#include <cstdint>

namespace zv {
namespace {

// Ranges are tested in ascending order and the first match returns; in the c | 1 ranges the even
// code point maps to the odd one after it, so 0x100 gives 0x101 and 0x101 stays as is.
char32_t foldChar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0x80) return c;
  if (c == 0xB5) return 0x3BC;  // micro sign folds to Greek mu
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x130) return c;  // dotted capital I has no simple folding
  if (c >= 0x100 && c <= 0x137) return c | 1;
  // Here the pairs are shifted by one: an odd code point maps to the next even one (0x139 gives
  // 0x13A) and an even one is returned unchanged.
  if (c >= 0x139 && c <= 0x148) return (c % 2 == 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c % 2 == 1) ? c + 1 : c;
  if (c == 0x17F) return 's';
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) return c | 1;
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
  if (c == 0x1E9E) return 0xDF;
  return c;
}

void putUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, or 0
// when the bytes there are not one.
size_t decodeUTF8(std::string_view s, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c0 = b(i);
  size_t n = 0;
  char32_t cp = 0;
  if (c0 < 0x80) {
    out = c0;
    return 1;
  } else if ((c0 & 0xE0) == 0xC0) {
    n = 2;
    cp = c0 & 0x1F;
  } else if ((c0 & 0xF0) == 0xE0) {
    n = 3;
    cp = c0 & 0x0F;
  } else if ((c0 & 0xF8) == 0xF0) {
    n = 4;
    cp = c0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed instead of being read past the
  // end.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Smallest value each length may carry, indexed by n: anything below it is an overlong form,
  // e.g. C0 80 decodes to 0, which is below 0x80, so it is rejected.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return n;
}

}  // namespace

std::string foldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    size_t n = decodeUTF8(s, i, c);
    if (n == 0) {
      out += s[i];
      ++i;
      continue;
    }
    // Folding can change the byte length (0x17F takes two bytes and becomes the one-byte 's'), so
    // the reserve above is only a hint.
    putUTF8(out, foldChar(c));
    i += n;
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) { return foldCase(a) == foldCase(b); }

}  // namespace zv
