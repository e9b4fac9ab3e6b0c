// The two halves of the settings store: the portable INI file and the
// registry (the stand-in on Linux, the real registry under wine).
#include <gtest/gtest.h>

#include "client/mlsettings/ml_store.h"
#include "ml_fixture.h"

namespace zv {
namespace {

using test::settings;
using test::show;

// Each test runs inside MLWorld. It has a fresh temporary folder, environment variables pointing
// inside it, and the registry key cleared before and after.
class MLStoreTest : public test::MLWorld {};

// portableINI returns "" for an empty path and when no portable.dat sits beside the executable.
// Otherwise it returns the INI path under a fixed subfolder of the executable's folder.
TEST_F(MLStoreTest, PortableINIOnlyBesideAPortableMarker) {
  const std::string exe = path("client/Moonlight.exe");
  put(exe, "MZ");
  EXPECT_EQ(portableINI(""), "");
  EXPECT_EQ(portableINI(exe), "") << "no portable.dat";
  // An empty marker is enough for the portable path to be chosen.
  put(path("client/portable.dat"), "");
  EXPECT_EQ(portableINI(exe),
            platform::joinPath(platform::joinPath(path("client"), "Moonlight Game Streaming Project"), "Moonlight.ini"));
}

// Rules shown by these rows: an unparsable or missing width, height, fps or bitrate reads -1. A
// negative or missing videocfg or videodec reads 0. In these rows Found is false whenever width is
// zero or unparsable.
TEST_F(MLStoreTest, ReadINITable) {
  struct Case {
    const char* what;
    std::string bytes;
    MLSettings want;
  };
  // Trace of "sign and blanks": " +1920 " is trimmed and the plus accepted, giving 1920. fps=-5
  // keeps its sign. "bitrate=+" has no digits, so it reads -1. Values past 64 bits, or with a
  // trailing "px", also read -1.
  const Case cases[] = {
      {"all six", "[General]\nwidth=1920\nheight=1080\nfps=60\nbitrate=20000\nvideocfg=2\nvideodec=1\n",
       settings(1920, 1080, 60, 20000, 2, 1)},
      {"fps=abc reads -1", "[General]\nwidth=1280\nheight=720\nfps=abc\n", settings(1280, 720, -1, -1, 0, 0)},
      {"negative codes become 0", "[General]\nwidth=1280\nheight=720\nvideocfg=-3\nvideodec=-1\n",
       settings(1280, 720, -1, -1, 0, 0)},
      {"width=0 is not found", "[General]\nwidth=0\nheight=720\nfps=30\n", settings(0, 720, 30, -1, 0, 0, false)},
      {"quoted value does not parse", "[General]\nwidth=\"1920\"\nheight=1080\n", settings(-1, 1080, -1, -1, 0, 0, false)},
      {"sign and blanks", "[General]\r\nwidth = +1920 \r\nheight=1080\r\nfps=-5\r\nbitrate=+\r\n",
       settings(1920, 1080, -5, -1, 0, 0)},
      {"beyond 64 bits does not parse", "[General]\nwidth=99999999999999999999\nheight=1080\n", settings(-1, 1080, -1, -1, 0, 0, false)},
      {"digits with a tail do not parse", "[General]\nwidth=1920px\nheight=1080\n", settings(-1, 1080, -1, -1, 0, 0, false)},
      {"settings outside [General] do not count", "[Other]\nwidth=1920\nheight=1080\n", settings(-1, -1, -1, -1, 0, 0, false)},
  };
  // One file is rewritten for every row, so each read sees only that row's bytes.
  const std::string ini = path("Moonlight.ini");
  for (const auto& c : cases) {
    put(ini, c.bytes);
    const MLSettings got = readMLIni(ini);
    EXPECT_EQ(got, c.want) << c.what << ": got " << show(got) << ", want " << show(c.want);
  }
  // A missing file gives a default MLSettings, with zeros rather than the -1 of an unparsable
  // value.
  EXPECT_EQ(readMLIni(path("absent.ini")), MLSettings{}) << "a missing file is all zeros";
  // With a non-empty path, readMLSettings reads the INI. The registry test shows that "" goes to
  // the registry instead.
  EXPECT_EQ(readMLSettings(ini), readMLIni(ini));
}

TEST_F(MLStoreTest, WriteINIKeepsOtherLinesAndLineEnds) {
  const std::string ini = path("Moonlight.ini");
  const std::string before = "[General]\r\nwidth=1280\r\ngamepadmouse=true\r\n\r\n[hosts]\r\n1\\uuid=abc\r\n";
  put(ini, before);
  ASSERT_TRUE(writeMLSettings(ini, settings(2560, 1440, 120, 50000, 4, 1)).has_value());
  // width is replaced in place. The other five are appended after gamepadmouse and ahead of the
  // blank line, each ending CR LF like the input.
  EXPECT_EQ(get(ini),
            "[General]\r\nwidth=2560\r\ngamepadmouse=true\r\nheight=1440\r\nfps=120\r\nbitrate=50000\r\nvideocfg=4\r\n"
            "videodec=1\r\n\r\n[hosts]\r\n1\\uuid=abc\r\n");
  EXPECT_EQ(readMLIni(ini), settings(2560, 1440, 120, 50000, 4, 1));
  // Writing goes through ini + ".zavro_tmp", which must be gone after a successful write.
  EXPECT_FALSE(platform::fileExists(ini + ".zavro_tmp"));

  // Negative numbers keep their sign; Found is not written.
  ASSERT_TRUE(writeMLIni(ini, settings(1920, 1080, -1, 0, 0, 0, false)).has_value());
  // fps -1 is written as "-1", so it reads back as the same unparsable-free number.
  EXPECT_EQ(iniGeneral(get(ini)).at("fps"), "-1");
  EXPECT_EQ(get(ini).find("found"), std::string::npos);

  // No settings: the six lines go, everything else stays.
  ASSERT_TRUE(writeMLIni(ini, std::nullopt).has_value());
  // With nullopt, each of the six lines goes, and gamepadmouse, the blank line and [hosts] stay.
  EXPECT_EQ(get(ini), "[General]\r\ngamepadmouse=true\r\n\r\n[hosts]\r\n1\\uuid=abc\r\n");
}

TEST_F(MLStoreTest, WriteINICreatesMissingFileAndFolders) {
  const std::string ini = path("portable/Moonlight Game Streaming Project/Moonlight.ini");
  ASSERT_TRUE(writeMLIni(ini, settings(1920, 1080, 60, 20000, 0, 0)).has_value());
  // The folders are created, and with no earlier file to follow, the lines end in plain LF.
  EXPECT_EQ(get(ini), "[General]\nwidth=1920\nheight=1080\nfps=60\nbitrate=20000\nvideocfg=0\nvideodec=0\n");
}

TEST_F(MLStoreTest, FailedINIWriteLeavesTheFileAsItWas) {
  const std::string before = "[General]\nwidth=1280\nheight=720\nkeep=me\n";
  struct Case {
    const char* what;
    std::string folder;
    // A captureless lambda converts to this function pointer. It runs after the original file has
    // been written, to block creation of the temporary file.
    void (*breakIt)(const std::string& ini);
  };
  const Case cases[] = {
      // Works for every user, the superuser included: nothing can open a
      // folder for writing as a file.
      {"temporary name taken by a folder", "taken",
       [](const std::string& ini) { ASSERT_TRUE(platform::makeDirs(ini + ".zavro_tmp", 0755).has_value()); }},
#ifndef _WIN32
      {"read-only folder", "readonly",
       [](const std::string& ini) {
         // Without write permission on the folder, no new file can be created in it.
         std::filesystem::permissions(std::filesystem::path(platform::dirName(ini)),
                                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
       }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ini = path(c.folder + "/Moonlight.ini");
    put(ini, before);
    c.breakIt(ini);
    // A probe write shows whether permission bits are enforced for this user. If they are not, the
    // folder is reopened so that TearDown can delete it, and the case is skipped.
    if (std::string(c.folder) == "readonly" && platform::writeFile(path("readonly/probe"), "x", 0644).has_value()) {
      // The superuser writes through permission bits; the folder case above
      // covers this user.
      std::filesystem::permissions(dir_ / "readonly", std::filesystem::perms::owner_all);
      continue;
    }
    auto st = writeMLIni(ini, settings(1920, 1080, 60, 20000, 2, 1));
    ASSERT_FALSE(st.has_value());
    // The error names the temporary file, because that is where the write failed; the target is
    // never opened for writing.
    EXPECT_NE(st.error().text().find("Moonlight.ini.zavro_tmp"), std::string::npos) << st.error().text();
    EXPECT_EQ(get(ini), before);
    // Permissions are restored so the next case and TearDown's remove_all can work on the folder.
    std::filesystem::permissions(std::filesystem::path(platform::dirName(ini)), std::filesystem::perms::owner_all);
  }
}

TEST_F(MLStoreTest, INIThatCannotBeReadIsNotWritten) {
  // A folder where the file should be: reading fails with something other
  // than "missing", so nothing is written.
  const std::string ini = path("dir.ini");
  ASSERT_TRUE(platform::makeDirs(ini, 0755).has_value());
  auto st = writeMLIni(ini, settings(1920, 1080, 60, 20000, 2, 1));
  ASSERT_FALSE(st.has_value());
  // Only a NotFound read leads to a fresh file, as the previous test shows. Any other read error
  // stops the write before a temporary file exists.
  EXPECT_FALSE(st.error().is(ErrCode::NotFound)) << st.error().text();
  EXPECT_FALSE(platform::fileExists(ini + ".zavro_tmp"));
  // An unreadable path reads as defaults, the same as a missing one.
  EXPECT_EQ(readMLIni(ini), MLSettings{});
}

// ---- registry ---------------------------------------------------------------

platform::RegKey mlKey() {
  // On failure the test is marked failed and an empty RegKey is returned, so the caller's set
  // calls fail visibly instead of crashing.
  auto k = platform::RegKey::create(platform::RegRoot::CurrentUser, kMLRegKey, platform::RegAccess::Write);
  EXPECT_TRUE(k.has_value()) << k.error().text();
  return k.has_value() ? std::move(*k) : platform::RegKey();
}

// An empty path sends both the write and the read to the registry key.
TEST_F(MLStoreTest, RegistryRoundTrip) {
  EXPECT_EQ(readMLReg(), MLSettings{}) << "no key: all zeros";
  {
    // The key closes at the end of this block, before writeMLSettings opens it again.
    platform::RegKey k = mlKey();
    ASSERT_TRUE(k.setString("streamresolutionx", "untouched").has_value());
  }
  ASSERT_TRUE(writeMLSettings("", settings(3840, 2160, 60, 80000, 3, 2)).has_value());
  EXPECT_EQ(readMLSettings(""), settings(3840, 2160, 60, 80000, 3, 2));

  auto r = platform::RegKey::open(platform::RegRoot::CurrentUser, kMLRegKey, platform::RegAccess::Read);
  ASSERT_TRUE(r.has_value());
  // Every name in mlKeys must be present and stored as a DWORD.
  for (auto name : mlKeys) {
    auto v = r->read(name);
    ASSERT_TRUE(v.has_value()) << name;
    EXPECT_EQ(v->type, platform::RegType::DWord) << name;
  }
  // Values outside the six are left untouched by the write.
  EXPECT_EQ(*r->readString("streamresolutionx"), "untouched");
}

// Only DWORD and QWORD values count. Either kind of string reads as if missing, giving fps -1 and
// videocfg 0, and a missing videodec gives 0. A DWORD of 0xffffffff reads unsigned, as 4294967295,
// not -1.
TEST_F(MLStoreTest, RegistryValueTypes) {
  {
    platform::RegKey k = mlKey();
    ASSERT_TRUE(k.setDWord("width", 1920).has_value());
    ASSERT_TRUE(k.setQWord("height", 1080).has_value());
    ASSERT_TRUE(k.setString("fps", "60").has_value());  // text never counts
    ASSERT_TRUE(k.setDWord("bitrate", 0xffffffffu).has_value());
    ASSERT_TRUE(k.setString("videocfg", "2", platform::RegType::ExpandString).has_value());
    // videodec missing
  }
  const MLSettings got = readMLReg();
  EXPECT_EQ(got, settings(1920, 1080, -1, 4294967295, 0, 0)) << show(got);
}

// Each value is stored as a DWORD holding the low 32 bits. -1 becomes 0xffffffff, which reads back
// as 4294967295, and 0x100000064 keeps only 0x64, which is 100.
TEST_F(MLStoreTest, RegistryWritesLow32Bits) {
  ASSERT_TRUE(writeMLReg(settings(1920, 1080, -1, 0x100000064, 0, 0)).has_value());
  const MLSettings got = readMLReg();
  EXPECT_EQ(got.FPS, 4294967295) << "-1 as a DWORD is 0xffffffff";
  EXPECT_EQ(got.Bitrate, 100);
}

#ifndef _WIN32
TEST_F(MLStoreTest, RegistryWriteFailureIsReturned) {
  // The stand-in's file under a plain file: every registry access fails.
  put(path("blocker"), "");
  // The registry file path now runs through a regular file, so no directory can be made there and
  // every access fails.
  ASSERT_TRUE(platform::setEnv("ZV_REGISTRY_FILE", path("blocker") + "/registry.txt").has_value());
  auto st = writeMLReg(settings(1920, 1080, 60, 20000, 0, 0));
  ASSERT_FALSE(st.has_value());
  // The error text carries the failing path.
  EXPECT_NE(st.error().text().find("blocker"), std::string::npos) << st.error().text();
  // A failed read gives defaults, not an error.
  EXPECT_EQ(readMLReg(), MLSettings{});
}
#endif

}  // namespace
}  // namespace zv
