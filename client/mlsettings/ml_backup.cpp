// Sections: JSON of the backup; backup location; the running check;
// apply; restore.
#include "client/mlsettings/ml_backup.h"

#include "client/report/text_case.h"

#include <chrono>
#include <vector>

#include "client/powershell/powershell.h"
#include "client/report/format.h"
#include "client/report/report_json.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace zv {

// ---- JSON of the backup -----------------------------------------------------

void writeJSON(json::Writer& w, const MLBackup& v) {
  w.beginObject();
  w.key("time");
  w.string(v.Time);
  w.key("store");
  writeJSON(w, v.Store);
  w.key("settings");
  writeJSON(w, v.Settings);
  w.endObject();
}

void readJSON(const json::Value& v, MLSettings& out, json::Decoder& d) {
  if (!d.object(v, "MLSettings")) return;
  d.field(v, "found", out.Found);
  d.field(v, "width", out.Width);
  d.field(v, "height", out.Height);
  d.field(v, "fps", out.FPS);
  d.field(v, "bitrate_kbps", out.Bitrate);
  d.field(v, "codec", out.Codec);
  d.field(v, "decoder", out.Decoder);
}

void readJSON(const json::Value& v, MLBackup& out, json::Decoder& d) {
  if (!d.object(v, "MLBackup")) return;
  d.field(v, "time", out.Time);
  d.field(v, "store", out.Store);
  d.field(v, "settings", out.Settings);
}

// ---- backup location --------------------------------------------------------

// The backup name hashes the lower-cased path, so two spellings of one
// path (Windows names ignore letter case) share one backup.
std::string lowerUTF8(std::string_view s) { return lowerText(s); }

uint32_t fnv1a32(std::string_view bytes) {
  uint32_t h = 0x811c9dc5u;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

namespace {

std::string backupDir() {
  auto cfg = platform::userConfigDir();
  const std::string base = cfg.has_value() ? platform::joinPath(*cfg, "ZAVRO") : std::string("ZAVRO");
  return platform::joinPath(base, "zavro_check");
}

}  // namespace

std::string mlBackupPath(const std::string& ini) {
  const std::string name =
      ini.empty() ? std::string("moonlight_backup.json") : strf("moonlight_backup_%08x.json", fnv1a32(lowerUTF8(ini)));
  return platform::joinPath(backupDir(), name);
}

bool hasMLBackup(const std::string& ini) { return platform::fileExists(mlBackupPath(ini)); }

// ---- the running check ------------------------------------------------------

namespace {

constexpr std::string_view kRunningScript = "Get-Process|?{$_.ProcessName -like '*moonlight*'}|%{$_.ProcessName}";

// An error of the check itself (no PowerShell, a time-out) does not stop
// the operation: only a process actually seen does.
Status moonlightRunning() {
  std::vector<std::string> names;
  if (!psJSON(kRunningScript, names, std::chrono::seconds(15)).has_value()) return ok();
  if (!names.empty()) return unexpected(Error(mlRunningError));
  return ok();
}

}  // namespace

// ---- apply ------------------------------------------------------------------

Status applyMLSettings(const std::string& ini, const MLSettings& s) {
  RETURN_IF_ERROR(moonlightRunning());
  if (!hasMLBackup(ini)) {
    MLBackup b;
    b.Time = platform::rfc3339Now();
    b.Store.INI = ini;
    b.Settings = readMLSettings(ini);
    json::Writer w(true);
    writeJSON(w, b);
    const std::string path = mlBackupPath(ini);
    (void)platform::makeDirs(platform::dirName(path), 0700);
    // Through a temporary file and a rename: a half-written backup would
    // count as present, stop the next apply from making a good one, and
    // fail the restore, losing the settings from before the first change.
    if (auto st = platform::writeFileAtomic(path, w.text(), 0600); !st.has_value())
      return unexpected(Error(kMLBackupWriteError + st.error().text(), st.error().code(), st.error().sysCode()));
  }
  return writeMLSettings(ini, s);
}

// ---- restore ----------------------------------------------------------------

namespace {

// A width or height of -1 cannot be in a backup with Found true; an FPS or
// bitrate of -1 means the setting was missing (or unreadable) before the
// first change. Such a setting is removed again rather than written as -1,
// which Moonlight never wrote and would then read back.
Status putBack(const std::string& ini, const MLSettings& s) {
  const int64_t fields[] = {s.Width, s.Height, s.FPS, s.Bitrate, s.Codec, s.Decoder};
  bool anyMissing = false;
  for (int64_t f : fields) anyMissing = anyMissing || f == -1;
  if (!anyMissing) return writeMLSettings(ini, s);

  if (!ini.empty()) {
    IniValues vals;
    for (size_t i = 0; i < mlKeys.size(); ++i) vals[std::string(mlKeys[i])] = fields[i] == -1 ? "" : std::to_string(fields[i]);
    return writeMLIniValues(ini, vals);
  }
  ASSIGN_OR_RETURN(auto key, platform::RegKey::create(platform::RegRoot::CurrentUser, kMLRegKey, platform::RegAccess::Write));
  for (size_t i = 0; i < mlKeys.size(); ++i) {
    if (fields[i] != -1) {
      RETURN_IF_ERROR(key.setDWord(mlKeys[i], static_cast<uint32_t>(static_cast<uint64_t>(fields[i]))));
    } else if (auto st = key.deleteValue(mlKeys[i]); !st.has_value() && !st.error().is(ErrCode::NotFound)) {
      return st;
    }
  }
  return ok();
}

}  // namespace

Status restoreMLSettings(const std::string& ini) {
  RETURN_IF_ERROR(moonlightRunning());
  const std::string path = mlBackupPath(ini);
  auto bytes = platform::readFile(path);
  if (!bytes.has_value()) return unexpected(Error(kMLBackupMissing, ErrCode::NotFound));
  MLBackup b;
  RETURN_IF_ERROR(json::decode(*bytes, b));

  // The store is the one the caller names; the one recorded in the file
  // only documents what was saved.
  if (b.Settings.Found) {
    RETURN_IF_ERROR(putBack(ini, b.Settings));
  } else if (!ini.empty()) {
    RETURN_IF_ERROR(writeMLIni(ini, std::nullopt));
  } else if (auto key = platform::RegKey::open(platform::RegRoot::CurrentUser, kMLRegKey, platform::RegAccess::Write);
             key.has_value()) {
    for (auto k : mlKeys) (void)key->deleteValue(k);
  }
  return platform::removeFile(path);
}

}  // namespace zv
