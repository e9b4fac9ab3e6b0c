/*
 * Builds JSON text into one string as calls arrive, with no tree kept in memory. Each value call
 * first runs beforeValue, which adds the comma and, in the indented form, a newline and the
 * indent, unless a key was just written. A stack of per-container member counts tracks the nesting
 * and whether a comma is due. Begin and end calls must pair, and inside an object each value must
 * follow a key call. appendQuoted and formatNumber also work alone.
 */
#include "client/report/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zv::json {

// The indent is one blank per open container. endObject pops first, so a closing brace lines up
// with its parent's members.
void Writer::newline() {
  out_ += '\n';
  out_.append(counts_.size(), ' ');
}

void Writer::beforeValue() {
  // The key already placed the comma and newline and counted the member, so its value only clears
  // the flag.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!counts_.empty()) {
    // Post-increment: the first member sees 0 and gets no comma. The third sees 2 and gets one.
    if (counts_.back()++ > 0) out_ += ',';
    if (indent_) newline();
  }
}

void Writer::beginObject() {
  beforeValue();
  out_ += '{';
  counts_.push_back(0);
}

void Writer::endObject() {
  int n = counts_.back();
  counts_.pop_back();
  // n == 0 keeps an empty container as {} or [] with no line break.
  if (indent_ && n > 0) newline();
  out_ += '}';
}

void Writer::beginArray() {
  beforeValue();
  out_ += '[';
  counts_.push_back(0);
}

// counts_ does not record the container kind, so the array reuses endObject and overwrites the '}'
// it just appended.
void Writer::endArray() { endObject(); out_.back() = ']'; }

void Writer::key(std::string_view k) {
  beforeValue();
  appendQuoted(out_, k);
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
}

void Writer::string(std::string_view s) {
  beforeValue();
  appendQuoted(out_, s);
}

void Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void Writer::integer(int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
}

void Writer::number(double v) {
  beforeValue();
  out_ += formatNumber(v);
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

std::string formatNumber(double v) {
  // JSON has no form for these; a report must still be written, so they
  // read as null rather than failing the whole document.
  if (!std::isfinite(v)) return "null";
  if (v == 0) return "0";  // also -0
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  // to_chars without a precision gives the shortest digits that round-trip. For example, 0.1 is
  // written as "0.1", and 1e-7 as "1e-07" before the trim below.
  bool sci = a < 1e-6 || a >= 1e21;
  r = std::to_chars(buf, buf + sizeof buf, v, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (sci) {
    // 1e-07 -> 1e-7, as the common JSON encoders print it.
    auto e = s.find('e');
    // This trims only a '-' exponent whose first of exactly two digits is 0. For "1e-07", e is 1
    // and the size is 5, so index 3 is erased. "1e+21" is left alone.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 1] == '-' && s[e + 2] == '0' && s.size() - e == 4)
      s.erase(e + 2, 1);
  }
  return s;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8Len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size() - i;
  auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong two-byte forms, so they are left out.
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    // E0 followed by a byte below A0 would encode a value below U+0800 in three bytes.
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
    // ED followed by A0 or above encodes the surrogates U+D800 to U+DFFF.
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // F0 followed by a byte below 90 is overlong, below U+10000. F4 followed by 90 or above
    // exceeds U+10FFFF.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = utf8Len(s, i);
    if (n == 0) {
      // For example, E2 82 followed by 'A' gives two U+FFFD and then 'A', because the stray 82
      // fails on its own as well.
      out += "\xEF\xBF\xBD";  // U+FFFD, one per bad byte
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

}  // namespace zv::json
