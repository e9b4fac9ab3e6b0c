// Applying settings to Moonlight's store and putting the earlier ones back.
//
// Before the first change to a store, the settings found there are saved in
// a backup file of that store; further applies keep that backup, and a
// successful restore consumes it. A failure at any step leaves the store and
// the backup such that a later restore still returns the settings from
// before the first apply. Neither operation runs while a Moonlight process
// runs (Moonlight writes its settings back when it exits).
//
// Both block for up to 15 s of process check plus the file or registry
// work: call them from a background task.
#pragma once

#include <string>

#include "base/result.h"
#include "client/mlsettings/ml_store.h"
#include "client/report/json_read.h"
#include "client/report/json_writer.h"
#include "client/report/model.h"

namespace zv {

// The backup file's content. JSON keys in this order: "time" (RFC 3339 local
// time with offset), "store", "settings" (the seven keys of MLSettings).
struct MLBackup {
  std::string Time;
  MLStore Store;
  MLSettings Settings;
};

void writeJSON(json::Writer& w, const MLBackup& v);
void readJSON(const json::Value& v, MLBackup& out, json::Decoder& d);
// MLSettings with the report's keys ("found", "width", ..., "decoder").
void readJSON(const json::Value& v, MLSettings& out, json::Decoder& d);

// Texts the results view shows after its own prefix.
inline constexpr const char* mlRunningError =
    "закройте клиент для игры (Moonlight): при выходе он перезапишет настройки";
inline constexpr const char* kMLBackupWriteError = "не удалось сохранить копию настроек: ";
inline constexpr const char* kMLBackupMissing = "копия настроек не найдена";

// <user configuration folder>/ZAVRO/zavro_check/ (relative "ZAVRO/zavro_check"
// when the system names no configuration folder) +
// "moonlight_backup.json" for the registry (ini empty), or
// "moonlight_backup_%08x.json" with the 32-bit FNV-1a of the lower-cased
// UTF-8 ini path, so paths differing only in letter case share one backup.
std::string mlBackupPath(const std::string& ini);

// A file system entry exists at mlBackupPath(ini).
bool hasMLBackup(const std::string& ini);

// Running check; backup of the current settings unless one exists (folder
// 0700, file 0600, indented JSON); then writeMLSettings.
Status applyMLSettings(const std::string& ini, const MLSettings& s);

// Running check; reads the backup (missing: kMLBackupMissing; bad JSON: the
// reader's error, backup kept); puts the settings back, or removes them when
// the backup found none; then deletes the backup and returns the deletion's
// result. A failed store write keeps the backup.
Status restoreMLSettings(const std::string& ini);

// Lower-cases UTF-8 text (ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic letters); other characters and invalid bytes are kept as they
// are.
std::string lowerUTF8(std::string_view s);

// 32-bit FNV-1a (offset basis 0x811c9dc5, prime 16777619).
uint32_t fnv1a32(std::string_view bytes);

}  // namespace zv
