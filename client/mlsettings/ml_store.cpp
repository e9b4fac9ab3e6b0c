// Sections: JSON of MLStore; text helpers; iniGeneral and setIniGeneral;
// the INI half; the registry half; the store as a whole.
#include "client/mlsettings/ml_store.h"

#include <charconv>
#include <vector>

#include "platform/fs.h"
#include "platform/registry.h"

namespace zv {

// ---- JSON of MLStore --------------------------------------------------------

void writeJSON(json::Writer& w, const MLStore& v) {
  w.beginObject();
  if (!v.INI.empty()) {
    w.key("ini");
    w.string(v.INI);
  }
  w.endObject();
}

void readJSON(const json::Value& v, MLStore& out, json::Decoder& d) {
  if (!d.object(v, "MLStore")) return;
  d.field(v, "ini", out.INI);
}

// ---- text helpers -----------------------------------------------------------

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool isSectionHeader(std::string_view t) { return t.size() >= 2 && t.front() == '[' && t.back() == ']'; }

constexpr std::string_view kGeneral = "[General]";

bool isMLKey(std::string_view name) {
  for (auto k : mlKeys)
    if (k == name) return true;
  return false;
}

// An optional sign and digits only, within int64; anything else is -1.
int64_t parseSetting(const std::string* text) {
  if (!text) return -1;
  std::string_view s = *text;
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return -1;
  // Parse with the sign attached so INT64_MIN still fits.
  std::string digits = (neg ? "-" : "") + std::string(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return -1;
  return v;
}

// Found and the floor of the two codes, shared by both stores.
void finishRead(MLSettings& s) {
  s.Found = s.Width > 0 && s.Height > 0;
  if (s.Codec < 0) s.Codec = 0;
  if (s.Decoder < 0) s.Decoder = 0;
}

int64_t fieldOf(const MLSettings& s, size_t i) {
  switch (i) {
    case 0: return s.Width;
    case 1: return s.Height;
    case 2: return s.FPS;
    case 3: return s.Bitrate;
    case 4: return s.Codec;
    default: return s.Decoder;
  }
}

int64_t& fieldOf(MLSettings& s, size_t i) {
  switch (i) {
    case 0: return s.Width;
    case 1: return s.Height;
    case 2: return s.FPS;
    case 3: return s.Bitrate;
    case 4: return s.Codec;
    default: return s.Decoder;
  }
}

}  // namespace

// ---- iniGeneral and setIniGeneral -------------------------------------------

IniValues iniGeneral(std::string_view bytes) {
  IniValues out;
  std::string_view section;
  size_t start = 0;
  for (;;) {
    size_t nl = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = trim(line);
    if (isSectionHeader(t)) {
      section = t;
    } else if (section == kGeneral) {
      if (size_t eq = t.find('='); eq != std::string_view::npos) {
        std::string_view name = trim(t.substr(0, eq));
        if (isMLKey(name)) out[std::string(name)] = std::string(trim(t.substr(eq + 1)));
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

namespace {

// The lines of bytes after CR LF became LF; a lone CR stays in its line.
// An empty input is one empty line; a final LF gives a final empty line.
std::vector<std::string> splitLines(std::string_view bytes) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;  // the LF ends the line
    if (c == '\n') lines.emplace_back();
    else lines.back() += c;
  }
  return lines;
}

struct IniEdit {
  const IniValues& values;
  std::vector<std::string> out;
  std::vector<std::string_view> written;

  bool wasWritten(std::string_view name) const {
    for (auto w : written)
      if (w == name) return true;
    return false;
  }

  // Adds the settings not written yet after the section's last non-blank
  // line, so the blank lines that separate it from what follows stay after.
  void closeGeneral() {
    size_t end = out.size();
    while (end > 0 && trim(out[end - 1]).empty()) --end;
    std::vector<std::string> blanks(out.begin() + static_cast<std::ptrdiff_t>(end), out.end());
    out.resize(end);
    for (auto k : mlKeys) {
      auto it = values.find(k);
      if (it == values.end() || wasWritten(k) || it->second.empty()) continue;
      out.push_back(std::string(k) + "=" + it->second);
      written.push_back(k);
    }
    out.insert(out.end(), blanks.begin(), blanks.end());
  }
};

}  // namespace

std::string setIniGeneral(std::string_view bytes, const IniValues& values) {
  const bool crlf = bytes.find("\r\n") != std::string_view::npos;
  const std::vector<std::string> lines = splitLines(bytes);
  const bool emptyInput = lines.size() == 1 && lines[0].empty();

  IniEdit e{values, {}, {}};
  e.out.reserve(lines.size() + mlKeys.size() + 2);
  std::string section;
  bool generalClosed = false;
  for (const std::string& line : lines) {
    std::string_view t = trim(line);
    if (isSectionHeader(t)) {
      if (section == kGeneral) {
        e.closeGeneral();
        generalClosed = true;
      }
      e.out.push_back(line);
      section = std::string(t);
      continue;
    }
    if (section == kGeneral) {
      if (size_t eq = t.find('='); eq != std::string_view::npos) {
        std::string_view name = trim(t.substr(0, eq));
        if (auto it = values.find(name); it != values.end()) {
          // The written set holds views into the keys of values, which
          // outlive the edit.
          e.written.push_back(it->first);
          if (!it->second.empty()) e.out.push_back(std::string(name) + "=" + it->second);
          continue;
        }
      }
    }
    e.out.push_back(line);
  }

  if (section == kGeneral) {
    e.closeGeneral();
  } else if (!generalClosed) {
    // Lines before the first section header end up inside the new section,
    // where a reader takes them as settings of "[General]": give the named
    // ones the same edit as in the section, or an old width there would
    // override the one written in front of it.
    std::vector<std::string> edited;
    size_t p = 0;
    for (; p < e.out.size() && !isSectionHeader(trim(e.out[p])); ++p) {
      std::string_view t = trim(e.out[p]);
      if (size_t eq = t.find('='); eq != std::string_view::npos) {
        std::string_view name = trim(t.substr(0, eq));
        if (auto it = values.find(name); it != values.end()) {
          if (!it->second.empty()) edited.push_back(std::string(name) + "=" + it->second);
          continue;
        }
      }
      edited.push_back(std::move(e.out[p]));
    }
    e.out.erase(e.out.begin(), e.out.begin() + static_cast<std::ptrdiff_t>(p));
    e.out.insert(e.out.begin(), edited.begin(), edited.end());
    std::vector<std::string> front{std::string(kGeneral)};
    for (auto k : mlKeys)
      if (auto it = values.find(k); it != values.end() && !it->second.empty()) front.push_back(std::string(k) + "=" + it->second);
    if (!emptyInput) front.emplace_back();
    e.out.insert(e.out.begin(), front.begin(), front.end());
  }

  const std::string_view eol = crlf ? "\r\n" : "\n";
  std::string result;
  for (size_t i = 0; i < e.out.size(); ++i) {
    if (i) result += eol;
    result += e.out[i];
  }
  return result;
}

// ---- the INI half -----------------------------------------------------------

std::string portableINI(std::string_view exe) {
  if (exe.empty()) return "";
  const std::string dir = platform::dirName(exe);
  if (!platform::fileExists(platform::joinPath(dir, "portable.dat"))) return "";
  return platform::joinPath(platform::joinPath(dir, "Moonlight Game Streaming Project"), "Moonlight.ini");
}

MLSettings readMLIni(const std::string& path) {
  auto bytes = platform::readFile(path);
  if (!bytes.has_value()) return MLSettings{};
  const IniValues vals = iniGeneral(*bytes);
  MLSettings s;
  for (size_t i = 0; i < mlKeys.size(); ++i) {
    auto it = vals.find(mlKeys[i]);
    fieldOf(s, i) = parseSetting(it == vals.end() ? nullptr : &it->second);
  }
  finishRead(s);
  return s;
}

Status writeMLIni(const std::string& path, const std::optional<MLSettings>& s) {
  IniValues vals;
  for (size_t i = 0; i < mlKeys.size(); ++i)
    vals[std::string(mlKeys[i])] = s ? std::to_string(fieldOf(*s, i)) : std::string();
  return writeMLIniValues(path, vals);
}

Status writeMLIniValues(const std::string& path, const IniValues& values) {
  std::string old;
  if (auto bytes = platform::readFile(path); bytes.has_value()) old = std::move(*bytes);
  else if (!bytes.error().is(ErrCode::NotFound)) return unexpected(bytes.error());

  const std::string content = setIniGeneral(old, values);

  // A folder that cannot be made shows up as the write's own error.
  (void)platform::makeDirs(platform::dirName(path), 0755);
  // <path>.zavro_tmp, then one rename over path: the INI file is either the
  // old one or the new one, never a part.
  return platform::writeFileAtomic(path, content, 0644);
}

// ---- the registry half ------------------------------------------------------

MLSettings readMLReg() {
  auto key = platform::RegKey::open(platform::RegRoot::CurrentUser, kMLRegKey, platform::RegAccess::Read);
  if (!key.has_value()) return MLSettings{};
  MLSettings s;
  for (size_t i = 0; i < mlKeys.size(); ++i) {
    auto v = key->read(mlKeys[i]);
    if (v.has_value() && (v->type == platform::RegType::DWord || v->type == platform::RegType::QWord))
      fieldOf(s, i) = static_cast<int64_t>(v->number);
    else
      fieldOf(s, i) = -1;
  }
  finishRead(s);
  return s;
}

Status writeMLReg(const MLSettings& s) {
  ASSIGN_OR_RETURN(auto key, platform::RegKey::create(platform::RegRoot::CurrentUser, kMLRegKey, platform::RegAccess::Write));
  for (size_t i = 0; i < mlKeys.size(); ++i)
    RETURN_IF_ERROR(key.setDWord(mlKeys[i], static_cast<uint32_t>(static_cast<uint64_t>(fieldOf(s, i)))));
  return ok();
}

// ---- the store as a whole ---------------------------------------------------

MLSettings readMLSettings(const std::string& ini) { return ini.empty() ? readMLReg() : readMLIni(ini); }

Status writeMLSettings(const std::string& ini, const MLSettings& s) {
  return ini.empty() ? writeMLReg(s) : writeMLIni(ini, s);
}

}  // namespace zv
