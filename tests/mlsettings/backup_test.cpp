// Apply, backup and restore on both stores, with the failures that must
// leave a later restore able to bring back the settings from before the
// first change.
#include <gtest/gtest.h>

#include <regex>

#include "client/mlsettings/ml_backup.h"
#include "fake_ps.h"
#include "ml_fixture.h"

namespace zv {
namespace {

using test::settings;
using test::show;

// The fixture builds on test::MLWorld, which supplies path(), put(), get() and clearRegistry() to
// the tests below.
class MLBackupTest : public test::MLWorld {
 protected:
  // Backups are expected in ZAVRO/zavro_check under path("cfg").
  std::string backupDir() const { return platform::joinPath(platform::joinPath(path("cfg"), "ZAVRO"), "zavro_check"); }
};

// A Moonlight INI with all six values in [General] and an unrelated [hosts] section. Restores are
// compared byte for byte against it, and its videocfg and videodec of 0 read as codec 0 and
// decoder 0.
const std::string kIniBefore =
    "[General]\nwidth=1280\nheight=720\nfps=30\nbitrate=10000\nvideocfg=0\nvideodec=0\nquitappafter=false\n\n"
    "[hosts]\nsize=1\n";

// The registry store, named by the empty path, gets a fixed backup name. A file store gets eight
// hex digits from fnv1a32 of its lower-cased path, so paths that differ only in letter case,
// Cyrillic included, share one backup, while different paths do not.
TEST_F(MLBackupTest, BackupNames) {
  EXPECT_EQ(mlBackupPath(""), platform::joinPath(backupDir(), "moonlight_backup.json"));
  EXPECT_EQ(mlBackupPath("abc"), platform::joinPath(backupDir(), "moonlight_backup_1a47e90b.json"));
  EXPECT_EQ(mlBackupPath("ABC"), mlBackupPath("abc"));
  const std::string a = "C:\\Users\\Иван\\Moonlight Game Streaming Project\\Moonlight.ini";
  const std::string b = "c:\\users\\ИВАН\\MOONLIGHT GAME STREAMING PROJECT\\moonlight.INI";
  EXPECT_EQ(mlBackupPath(a), mlBackupPath(b)) << "letter case of any script the path is written in";
  EXPECT_NE(mlBackupPath(a), mlBackupPath("C:\\Users\\Петр\\Moonlight.ini"));
  // The empty input hashes to the FNV-1a 32-bit offset basis unchanged.
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5u);

  // No configuration folder at all: relative to the working folder.
  for (const char* name : {"XDG_CONFIG_HOME", "HOME", "APPDATA"}) ASSERT_TRUE(platform::setEnv(name, "").has_value());
  // With XDG_CONFIG_HOME, HOME and APPDATA all empty, the backup folder becomes the relative
  // ZAVRO/zavro_check.
  EXPECT_EQ(mlBackupPath("abc"),
            platform::joinPath(platform::joinPath("ZAVRO", "zavro_check"), "moonlight_backup_1a47e90b.json"));
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
}

// lowerUTF8 lowers Latin-1, Latin Extended-A, Greek and Cyrillic capitals, leaves × alone and maps
// İ to a plain i. Invalid bytes such as 0xFF, 0xFE or a lone 0xD0 lead byte pass through, while
// the A between them is still lowered.
TEST_F(MLBackupTest, LowerUTF8) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"ÀÉÎÕÜ×Þ", "àéîõü×þ"},
      {"ĀĞİŁŸŽ", "āğiłÿž"},
      {"ΑΒΓΆΏ", "αβγάώ"},
      {"ЁЖЯАБВ Ѣ Ӂ", "ёжяабв ѣ ӂ"},
      {"\xff\xfe" "A\xd0", "\xff\xfe" "a\xd0"},  // bad bytes stay as they are
  };
  for (const auto& c : cases) EXPECT_EQ(lowerUTF8(c.in), c.want) << c.in;
}

// Only the first apply writes a backup. If the second overwrote it, a restore would bring back the
// first apply's values instead of the file as it was. A successful restore rewrites the file byte
// for byte and deletes the backup.
TEST_F(MLBackupTest, ApplyTwiceThenRestoreOnINI) {
  const std::string ini = path("ml/Moonlight.ini");
  put(ini, kIniBefore);
  ASSERT_FALSE(hasMLBackup(ini));

  ASSERT_TRUE(applyMLSettings(ini, settings(1920, 1080, 60, 20000, 2, 1)).has_value());
  ASSERT_TRUE(hasMLBackup(ini));
  const std::string firstBackup = get(mlBackupPath(ini));
  ASSERT_TRUE(applyMLSettings(ini, settings(2560, 1440, 120, 40000, 4, 1)).has_value());
  EXPECT_EQ(get(mlBackupPath(ini)), firstBackup) << "a later apply keeps the first backup";
  EXPECT_EQ(readMLIni(ini), settings(2560, 1440, 120, 40000, 4, 1));

  // The same store named in another letter case shares the backup.
  std::string upper = ini;
  // std::toupper changes only ASCII letters here, which is enough to show the backup name ignores
  // letter case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(mlBackupPath(upper), mlBackupPath(ini));

  ASSERT_TRUE(restoreMLSettings(ini).has_value());
  EXPECT_EQ(get(ini), kIniBefore);
  EXPECT_FALSE(hasMLBackup(ini));
}

// The same sequence on the registry store: the restore brings back all six values written before
// the first apply, codec 1 and decoder 2 included.
TEST_F(MLBackupTest, ApplyTwiceThenRestoreOnRegistry) {
  ASSERT_TRUE(writeMLReg(settings(1280, 720, 30, 10000, 1, 2)).has_value());
  ASSERT_TRUE(applyMLSettings("", settings(1920, 1080, 60, 20000, 2, 1)).has_value());
  ASSERT_TRUE(applyMLSettings("", settings(3840, 2160, 60, 80000, 3, 1)).has_value());
  EXPECT_EQ(readMLReg(), settings(3840, 2160, 60, 80000, 3, 1));
  ASSERT_TRUE(hasMLBackup(""));
  ASSERT_TRUE(restoreMLSettings("").has_value());
  EXPECT_EQ(readMLReg(), settings(1280, 720, 30, 10000, 1, 2));
  EXPECT_FALSE(hasMLBackup(""));
}

// A registry backup with nothing set before records found false, zeros and an empty store object,
// with the time in UTC or with an offset. On POSIX the file is 0600 and its folder 0700. For an
// INI store, the backup names the file and holds the values read before the change.
TEST_F(MLBackupTest, BackupFileForm) {
  ASSERT_TRUE(applyMLSettings("", settings(1920, 1080, 60, 20000, 2, 1)).has_value());
  const std::string text = get(mlBackupPath(""));
  const std::regex form(
      "\\{\n \"time\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\",\n \"store\": \\{\\},\n"
      " \"settings\": \\{\n  \"found\": false,\n  \"width\": 0,\n  \"height\": 0,\n  \"fps\": 0,\n"
      "  \"bitrate_kbps\": 0,\n  \"codec\": 0,\n  \"decoder\": 0\n \\}\n\\}");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(mlBackupPath("")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(backupDir()).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
#endif

  const std::string ini = path("Moonlight.ini");
  put(ini, kIniBefore);
  ASSERT_TRUE(applyMLSettings(ini, settings(1920, 1080, 60, 20000, 2, 1)).has_value());
  MLBackup b;
  ASSERT_TRUE(json::decode(get(mlBackupPath(ini)), b).has_value());
  EXPECT_EQ(b.Store.INI, ini);
  EXPECT_EQ(b.Settings, settings(1280, 720, 30, 10000, 0, 0)) << show(b.Settings);
}

// Settings not found before the apply are removed by the restore rather than written as zeros.
// Other values under the key or in the file are left as they are.
TEST_F(MLBackupTest, RestoreOfSettingsThatWereAbsent) {
  // Registry: the six values go, the key and its other values stay.
  {
    auto k = platform::RegKey::create(platform::RegRoot::CurrentUser, kMLRegKey, platform::RegAccess::Write);
    ASSERT_TRUE(k.has_value());
    ASSERT_TRUE(k->setDWord("fps", 30).has_value());  // no width: Found false
    ASSERT_TRUE(k->setDWord("gamepadmouse", 1).has_value());
  }
  ASSERT_TRUE(applyMLSettings("", settings(1920, 1080, 60, 20000, 2, 1)).has_value());
  ASSERT_TRUE(restoreMLSettings("").has_value());
  auto r = platform::RegKey::open(platform::RegRoot::CurrentUser, kMLRegKey, platform::RegAccess::Read);
  ASSERT_TRUE(r.has_value());
  // Each name in mlKeys must be gone after the restore.
  for (auto name : mlKeys) EXPECT_EQ(r->read(name).error().code(), ErrCode::NotFound) << name;
  EXPECT_EQ(r->read("gamepadmouse")->number, 1u);
  EXPECT_FALSE(hasMLBackup(""));

  // No key at all before: nothing to delete, still success.
  clearRegistry();
  ASSERT_TRUE(applyMLSettings("", settings(1920, 1080, 60, 20000, 2, 1)).has_value());
  // The key is deleted between apply and restore, so the restore has nothing to delete and must
  // still succeed.
  clearRegistry();
  EXPECT_TRUE(restoreMLSettings("").has_value());

  // INI file that had none of them: the lines go, the rest stays.
  const std::string ini = path("Moonlight.ini");
  put(ini, "[General]\nquitappafter=false\n\n[hosts]\nsize=1\n");
  ASSERT_TRUE(applyMLSettings(ini, settings(1920, 1080, 60, 20000, 2, 1)).has_value());
  ASSERT_TRUE(restoreMLSettings(ini).has_value());
  EXPECT_EQ(get(ini), "[General]\nquitappafter=false\n\n[hosts]\nsize=1\n");
}

TEST_F(MLBackupTest, RestorePutsBackMissingValuesAsMissing) {
  // Width and height known, fps and bitrate never set: the restore removes
  // what it added rather than writing -1 into Moonlight's settings.
  const std::string ini = path("Moonlight.ini");
  put(ini, "[General]\nwidth=1280\nheight=720\nvideocfg=1\n");
  ASSERT_TRUE(applyMLSettings(ini, settings(1920, 1080, 60, 20000, 2, 1)).has_value());
  ASSERT_TRUE(restoreMLSettings(ini).has_value());
  // The three lines from before come back and videodec reads 0, while fps and bitrate, absent
  // before, are not written. The registry half below checks the same, with fps and bitrate reading
  // NotFound.
  EXPECT_EQ(iniGeneral(get(ini)), (IniValues{{"width", "1280"}, {"height", "720"}, {"videocfg", "1"}, {"videodec", "0"}}));

  {
    auto k = platform::RegKey::create(platform::RegRoot::CurrentUser, kMLRegKey, platform::RegAccess::Write);
    ASSERT_TRUE(k.has_value());
    ASSERT_TRUE(k->setDWord("width", 1280).has_value());
    ASSERT_TRUE(k->setDWord("height", 720).has_value());
  }
  ASSERT_TRUE(applyMLSettings("", settings(1920, 1080, 60, 20000, 2, 1)).has_value());
  ASSERT_TRUE(restoreMLSettings("").has_value());
  auto r = platform::RegKey::open(platform::RegRoot::CurrentUser, kMLRegKey, platform::RegAccess::Read);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->read("width")->number, 1280u);
  EXPECT_EQ(r->read("fps").error().code(), ErrCode::NotFound);
  EXPECT_EQ(r->read("bitrate").error().code(), ErrCode::NotFound);
}

// A restore without a backup fails with the not-found message on both stores and changes neither.
// The INI keeps its bytes and the registry still reads as the default MLSettings.
TEST_F(MLBackupTest, RestoreWithoutBackup) {
  const std::string ini = path("Moonlight.ini");
  put(ini, kIniBefore);
  for (const std::string& store : {std::string(), ini}) {
    auto st = restoreMLSettings(store);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "копия настроек не найдена");
  }
  EXPECT_EQ(get(ini), kIniBefore);
  EXPECT_EQ(readMLReg(), MLSettings{});
}

// A backup that is not JSON, or whose width is a string, fails the restore with an error other
// than not-found. The backup file keeps its bytes and the INI is left unchanged.
TEST_F(MLBackupTest, CorruptBackupIsKept) {
  const std::string ini = path("Moonlight.ini");
  put(ini, kIniBefore);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not JSON", "{\"time\": \"2025-03-01T18:04:05+03:00\", \"settings\": {"},
      {"wrong type", "{\"settings\": {\"found\": true, \"width\": \"1920\"}}"},
  };
  for (const auto& c : cases) {
    put(mlBackupPath(ini), c.bytes);
    auto st = restoreMLSettings(ini);
    ASSERT_FALSE(st.has_value()) << c.what;
    EXPECT_NE(st.error().text(), "копия настроек не найдена") << c.what;
    EXPECT_EQ(get(mlBackupPath(ini)), c.bytes) << c.what;
    EXPECT_EQ(get(ini), kIniBefore) << c.what;
  }
}

// A directory at the backup path plus .zavro_tmp blocks writing the backup. The apply must stop
// with the save-failure prefix before touching the INI, and must leave no backup.
TEST_F(MLBackupTest, BackupThatCannotBeWrittenStopsTheApply) {
  const std::string ini = path("Moonlight.ini");
  put(ini, kIniBefore);
  // A folder in the way of the backup's temporary file.
  ASSERT_TRUE(platform::makeDirs(mlBackupPath(ini) + ".zavro_tmp", 0700).has_value());
  auto st = applyMLSettings(ini, settings(1920, 1080, 60, 20000, 2, 1));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text().rfind("не удалось сохранить копию настроек: ", 0), 0u) << st.error().text();
  EXPECT_EQ(get(ini), kIniBefore);
  EXPECT_FALSE(hasMLBackup(ini)) << "no half-written backup";
}

// Here the directory blocks the INI's own temporary file. The backup is already written, the INI
// write fails and the file is unchanged. Because the backup keeps the values from before any
// change, a restore after a later successful apply still returns the file as it was.
TEST_F(MLBackupTest, StoreWriteFailureKeepsBackupForALaterRestore) {
  const std::string ini = path("ml/Moonlight.ini");
  put(ini, kIniBefore);
  ASSERT_TRUE(platform::makeDirs(ini + ".zavro_tmp", 0755).has_value());
  auto st = applyMLSettings(ini, settings(1920, 1080, 60, 20000, 2, 1));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(get(ini), kIniBefore);
  ASSERT_TRUE(hasMLBackup(ini)) << "the backup made before the failed write stays";

  // Once the obstacle is gone, the next apply keeps that backup and a
  // restore brings back the original file.
  std::filesystem::remove(std::filesystem::u8path(ini + ".zavro_tmp"));
  ASSERT_TRUE(applyMLSettings(ini, settings(2560, 1440, 120, 40000, 4, 1)).has_value());
  // Blocking again makes the restore fail, and the backup must survive that failure.
  ASSERT_TRUE(platform::makeDirs(ini + ".zavro_tmp", 0755).has_value());
  auto failed = restoreMLSettings(ini);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(hasMLBackup(ini)) << "a failed restore keeps the backup";
  std::filesystem::remove(std::filesystem::u8path(ini + ".zavro_tmp"));
  ASSERT_TRUE(restoreMLSettings(ini).has_value());
  EXPECT_EQ(get(ini), kIniBefore);
}

#ifndef _WIN32
// A directory at registry.txt.zavro_tmp makes the registry write fail after the backup is made.
// The registry keeps its values, and the backup also survives a failed restore.
TEST_F(MLBackupTest, RegistryFailureKeepsBackupForALaterRestore) {
  ASSERT_TRUE(writeMLReg(settings(1280, 720, 30, 10000, 1, 2)).has_value());
  // The stand-in reads its file but cannot replace it: a folder holds the
  // name of its temporary file.
  const std::string blocker = path("registry.txt.zavro_tmp");
  ASSERT_TRUE(platform::makeDirs(blocker, 0755).has_value());
  auto st = applyMLSettings("", settings(1920, 1080, 60, 20000, 2, 1));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(readMLReg(), settings(1280, 720, 30, 10000, 1, 2));
  ASSERT_TRUE(hasMLBackup(""));
  ASSERT_FALSE(restoreMLSettings("").has_value());
  ASSERT_TRUE(hasMLBackup("")) << "a failed restore keeps the backup";

  std::filesystem::remove(std::filesystem::u8path(blocker));
  ASSERT_TRUE(applyMLSettings("", settings(1920, 1080, 60, 20000, 2, 1)).has_value());
  ASSERT_TRUE(restoreMLSettings("").has_value());
  EXPECT_EQ(readMLReg(), settings(1280, 720, 30, 10000, 1, 2));
  EXPECT_FALSE(hasMLBackup(""));
}
#endif

// Once the running check finds a Moonlight process, apply and restore both refuse before touching
// the store or the backup. Each runs the check once, which gives the two calls.
TEST_F(MLBackupTest, MoonlightRunningChangesNothing) {
  const std::string ini = path("Moonlight.ini");
  put(ini, kIniBefore);
  test::FakePS ps;
  ps.answer("running", "Get-Process", "[\"Moonlight\"]");

  auto st = applyMLSettings(ini, settings(1920, 1080, 60, 20000, 2, 1));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "закройте клиент для игры (Moonlight): при выходе он перезапишет настройки");
  EXPECT_EQ(get(ini), kIniBefore);
  EXPECT_FALSE(hasMLBackup(ini));

  put(mlBackupPath(ini), "{}");
  auto rs = restoreMLSettings(ini);
  ASSERT_FALSE(rs.has_value());
  EXPECT_EQ(rs.error().text(), mlRunningError);
  EXPECT_EQ(get(mlBackupPath(ini)), "{}");

  auto calls = ps.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find("Get-Process|?{$_.ProcessName -like '*moonlight*'}|%{$_.ProcessName}"), std::string::npos)
      << calls[0];
}

// An empty answer, an empty list or a failed check all count as not running, so the apply goes on
// after exactly one check.
TEST_F(MLBackupTest, RunningCheckThatFindsNothingOrFailsLetsTheApplyGoOn) {
  struct Case {
    const char* what;
    std::string out;
    int status;
  } cases[] = {
      {"no such process", "", 0},
      {"empty list", "[]", 0},
      {"the check itself fails", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakePS ps;
    ps.answer("running", "Get-Process", c.out, c.status);
    // Each case gets its own folder from its index, ml-0, ml-1 or ml-2, so no case finds the
    // backup left by the one before.
    const std::string ini = path(std::string("ml-") + std::to_string(&c - cases) + "/Moonlight.ini");
    put(ini, kIniBefore);
    ASSERT_TRUE(applyMLSettings(ini, settings(1920, 1080, 60, 20000, 2, 1)).has_value());
    EXPECT_EQ(readMLIni(ini), settings(1920, 1080, 60, 20000, 2, 1));
    EXPECT_EQ(ps.calls().size(), 1u);
  }
}

}  // namespace
}  // namespace zv
