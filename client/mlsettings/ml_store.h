// Moonlight's stream settings where Moonlight keeps them: the registry, or
// the INI file of a portable installation. Only the six settings of mlKeys
// are read or written; every other setting Moonlight keeps in the same place
// is left exactly as it was.
//
// Reading never fails: a missing or unreadable store gives Found false with
// every number zero. Writing an INI file replaces it in one rename, so a
// failure leaves the old file byte for byte.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "client/report/json_read.h"
#include "client/report/json_writer.h"
#include "client/report/model.h"

namespace zv {

// Where the settings of one PC live: the portable INI file's full path, or
// empty for the registry. JSON: {"ini": path}, the key left out when empty.
struct MLStore {
  std::string INI;
  bool operator==(const MLStore&) const = default;
};

void writeJSON(json::Writer& w, const MLStore& v);
void readJSON(const json::Value& v, MLStore& out, json::Decoder& d);

// The six setting names, in the order they are always handled. Names are
// compared with exact letter case.
inline constexpr std::array<std::string_view, 6> mlKeys = {"width", "height", "fps", "bitrate", "videocfg", "videodec"};

// The registry key under HKEY_CURRENT_USER; one REG_DWORD per setting.
inline constexpr std::string_view kMLRegKey = "Software\\Moonlight Game Streaming Project\\Moonlight";

// A setting name to its value text. For setIniGeneral an empty text removes
// the setting.
using IniValues = std::map<std::string, std::string, std::less<>>;

// The INI file of a portable client (a "portable.dat" beside the
// executable): <exe folder>/Moonlight Game Streaming Project/Moonlight.ini.
// Empty for an empty exe or a client that is not portable.
std::string portableINI(std::string_view exe);

// ini empty: the registry; otherwise that INI file.
MLSettings readMLSettings(const std::string& ini);
// Found is not written.
Status writeMLSettings(const std::string& ini, const MLSettings& s);

// Missing or bad numbers read as -1; Codec and Decoder below 0 become 0;
// Found = Width > 0 && Height > 0.
MLSettings readMLIni(const std::string& path);
// With settings: writes the six values. Without (nullopt): removes the six
// lines from "[General]". Missing file: starts from empty content; any other
// read error is returned and nothing is written. Writes <path>.zavro_tmp
// (0644) and renames it over path.
Status writeMLIni(const std::string& path, const std::optional<MLSettings>& s);
// The same with the new value texts given by name (setIniGeneral rules: an
// empty text removes that setting).
Status writeMLIniValues(const std::string& path, const IniValues& values);

// REG_DWORD and REG_QWORD values count (unsigned, as 64-bit signed); any
// other type or a missing value reads as -1.
MLSettings readMLReg();
// Creates the key when missing, then sets each value as REG_DWORD holding
// the low 32 bits of its field, in mlKeys order; stops at the first failure
// (earlier values stay written).
Status writeMLReg(const MLSettings& s);

// The settings of mlKeys found in "[General]", by name, as trimmed texts; a
// later line of a name overrides an earlier one.
IniValues iniGeneral(std::string_view bytes);

// Rewrites the "[General]" section of an INI file: lines of the names in
// values are replaced in place (removed when the new value is empty); names
// of mlKeys not present yet are added after the section's last non-blank
// line; without a "[General]" section one is put in front (and the named
// settings above the first header, which then fall inside it, are edited
// like the section's own). Every other line keeps its bytes; CR LF line
// ends are kept when the input has any. Values are written as given: they
// must hold no line break and no white space at either end to read back
// unchanged.
std::string setIniGeneral(std::string_view bytes, const IniValues& values);

}  // namespace zv
