// setIniGeneral on any file with any set of new values. What must always
// hold:
//  1. reading the result with iniGeneral gives exactly the values written
//     (an empty value: the name is gone), and, in a file that has a
//     "[General]" section, the settings not written read as before;
//  2. every line that is not a line of a written name in "[General]" is
//     still there, byte for byte and in order (after the new "[General]"
//     header and its empty line when the section was put in front).
//
// Input: byte 0 picks which of the six names get a value, byte 1 which of
// those are removals; then one value per picked name up to a NUL byte; the
// rest is the INI file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "client/mlsettings/ml_store.h"

namespace {

using zv::IniValues;
using zv::mlKeys;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Lines as the editor sees its input: CR LF becomes LF, split at LF.
std::vector<std::string> inputLines(std::string_view b) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') continue;
    if (b[i] == '\n') lines.emplace_back();
    else lines.back() += b[i];
  }
  return lines;
}

// Lines of the output: split at the line end the editor joined them with.
std::vector<std::string> outputLines(std::string_view b, std::string_view eol) {
  std::vector<std::string> lines;
  for (;;) {
    size_t p = b.find(eol);
    lines.emplace_back(b.substr(0, p));
    if (p == std::string_view::npos) break;
    b.remove_prefix(p + eol.size());
  }
  return lines;
}

bool isHeader(std::string_view t) { return t.size() >= 2 && t.front() == '[' && t.back() == ']'; }

// The lines left after dropping those of a written name in "[General]"
// (and, with preambleIsGeneral, in the lines before the first header).
std::vector<std::string> untouched(const std::vector<std::string>& lines, const IniValues& values, bool preambleIsGeneral) {
  std::vector<std::string> out;
  std::string section;
  bool seenHeader = false;
  for (const auto& line : lines) {
    std::string_view t = trim(line);
    if (isHeader(t)) {
      section = std::string(t);
      seenHeader = true;
      out.push_back(line);
      continue;
    }
    const bool general = section == "[General]" || (preambleIsGeneral && !seenHeader);
    if (general) {
      size_t eq = t.find('=');
      if (eq != std::string_view::npos && values.count(std::string(trim(t.substr(0, eq))))) continue;
    }
    out.push_back(line);
  }
  return out;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const unsigned pick = static_cast<unsigned char>(in[0]), removal = static_cast<unsigned char>(in[1]);
  in.remove_prefix(2);

  IniValues values;
  for (size_t i = 0; i < mlKeys.size(); ++i) {
    if (!(pick & (1u << i))) continue;
    std::string v;
    if (!(removal & (1u << i))) {
      size_t nul = in.find('\0');
      std::string_view raw = in.substr(0, nul);
      in = nul == std::string_view::npos ? std::string_view{} : in.substr(nul + 1);
      // A value is one line without blanks at its ends.
      for (char c : raw)
        if (c != '\n' && c != '\r') v += c;
      v = std::string(trim(v));
      if (v.empty()) v = "0";
    }
    values[std::string(mlKeys[i])] = v;
  }
  const std::string_view before = in;
  const std::string after = zv::setIniGeneral(before, values);

  const std::vector<std::string> inLines = inputLines(before);
  bool hasGeneral = false;
  for (const auto& l : inLines) hasGeneral = hasGeneral || trim(l) == "[General]";

  // 1. What is read back.
  const IniValues old = zv::iniGeneral(before), now = zv::iniGeneral(after);
  for (auto k : mlKeys) {
    const std::string key(k);
    auto want = values.find(key);
    auto got = now.find(key);
    if (want != values.end()) {
      if (want->second.empty() ? got != now.end() : (got == now.end() || got->second != want->second))
        fail("a written setting does not read back");
    } else if (hasGeneral) {
      // (Without a "[General]" section, lines above the first header join
      // the new one, so what reads back there may grow.)
      auto was = old.find(key);
      if ((was == old.end()) != (got == now.end()) || (got != now.end() && got->second != was->second))
        fail("a setting not written changed");
    }
  }

  // 2. Untouched lines.
  const bool crlf = before.find("\r\n") != std::string_view::npos;
  std::vector<std::string> want = untouched(inLines, values, !hasGeneral);
  if (!hasGeneral) {
    const bool emptyInput = inLines.size() == 1 && inLines[0].empty();
    std::vector<std::string> front{"[General]"};
    if (!emptyInput) front.emplace_back();
    want.insert(want.begin(), front.begin(), front.end());
  }
  if (untouched(outputLines(after, crlf ? "\r\n" : "\n"), values, false) != want) fail("an untouched line changed or moved");
  return 0;
}
