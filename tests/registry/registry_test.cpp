// The registry facility. On Linux it runs against the file-backed stand-in
// (each test with its own store file); the Windows build runs the same tests
// under wine against the real registry, each test under its own key.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace zv::platform {
namespace {

// u8string yields char8_t text, which is copied byte for byte into a std::string for the platform
// calls.
std::string utf8(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Each test gets its own temporary folder and registry file through ZV_REGISTRY_FILE, plus a
// unique base key under CurrentUser. The old environment values are saved so TearDown can put them
// back.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random values make the folder and key names unlikely to clash between runs.
    const std::string tag = std::to_string(rd()) + "_" + std::to_string(rd());
    dir_ = std::filesystem::temp_directory_path() / ("zv-registry-" + tag);
    std::filesystem::create_directories(dir_);
    oldFile_ = getEnv("ZV_REGISTRY_FILE");
    oldConfig_ = getEnv("XDG_CONFIG_HOME");
    ASSERT_TRUE(setEnv("ZV_REGISTRY_FILE", utf8(dir_ / "registry.txt")).has_value());
    base_ = "Software\\ZavroCheckTest\\" + tag;
  }
  void TearDown() override {
    (void)RegKey::deleteTree(RegRoot::CurrentUser, base_);
    (void)setEnv("ZV_REGISTRY_FILE", oldFile_.value_or(""));
    (void)setEnv("XDG_CONFIG_HOME", oldConfig_.value_or(""));
    // The error_code overload keeps cleanup from throwing if the folder is already gone.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  RegKey create(const std::string& sub = "", RegAccess access = RegAccess::Write) {
    auto k = RegKey::create(RegRoot::CurrentUser, sub.empty() ? base_ : base_ + "\\" + sub, access);
    // On failure the test is marked failed but goes on with a closed key, so later calls on it
    // fail instead of crashing.
    EXPECT_TRUE(k.has_value()) << k.error().text();
    return k.has_value() ? std::move(*k) : RegKey();
  }
  RegKey openRead(const std::string& sub = "") {
    auto k = RegKey::open(RegRoot::CurrentUser, sub.empty() ? base_ : base_ + "\\" + sub, RegAccess::Read);
    EXPECT_TRUE(k.has_value()) << k.error().text();
    return k.has_value() ? std::move(*k) : RegKey();
  }

  std::filesystem::path dir_;
  std::string base_;
  std::optional<std::string> oldFile_, oldConfig_;
};

TEST_F(RegistryTest, MissingKeyIsNotFound) {
  auto k = RegKey::open(RegRoot::CurrentUser, base_ + "\\nothing", RegAccess::Read);
  ASSERT_FALSE(k.has_value());
  // Opening a key that does not exist must report NotFound specifically, not just any error.
  EXPECT_EQ(k.error().code(), ErrCode::NotFound) << k.error().text();
  // A parent made for a child exists as a key of its own.
  create("a\\b\\c");
  // Creating a\b\c also creates a and a\b as keys of their own.
  EXPECT_TRUE(RegKey::open(RegRoot::CurrentUser, base_ + "\\a\\b", RegAccess::Read).has_value());
  EXPECT_FALSE(RegKey::open(RegRoot::LocalMachine, base_ + "\\a\\b", RegAccess::Read).has_value())
      << "the two roots are separate";
}

TEST_F(RegistryTest, TypedValuesReadBackWithTheirTypes) {
  struct Case {
    const char* name;
    RegType type;
    std::string text;
    std::uint64_t number;
  };
  // The cases cover the largest DWORD, a full 64-bit QWORD, non-ASCII text, the unnamed default
  // value, empty text, and tab and newline in both names and data.
  const Case cases[] = {
      {"dword", RegType::DWord, "", 1920},
      {"dword_max", RegType::DWord, "", 0xffffffffu},
      {"qword", RegType::QWord, "", 0x1234567890abcdefull},
      {"text", RegType::String, "\"C:\\Program Files\\Клиент\\client.exe\" \"%1\"", 0},
      {"expand", RegType::ExpandString, "%LOCALAPPDATA%\\Client\\client.exe", 0},
      {"", RegType::String, "default value", 0},
      {"empty_text", RegType::String, "", 0},
      {"tab\tand\nnewline", RegType::String, "line1\r\nline2\tx\\y", 0},
  };
  {
    RegKey w = create();
    for (const auto& c : cases) {
      // Dispatches each case to the setter for its type; both text kinds go through setString with
      // the type given.
      Status st = c.type == RegType::DWord   ? w.setDWord(c.name, static_cast<std::uint32_t>(c.number))
                  : c.type == RegType::QWord ? w.setQWord(c.name, c.number)
                                             : w.setString(c.name, c.text, c.type);
      ASSERT_TRUE(st.has_value()) << c.name << ": " << st.error().text();
    }
  }
  // The writer's scope has ended before this read, so values must persist past the key that wrote
  // them.
  RegKey r = openRead();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("value \"") + c.name + "\"");
    auto v = r.read(c.name);
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->text, c.text);
    EXPECT_EQ(v->number, c.number);
  }
  // Expandable text comes back as stored, references included.
  auto e = r.readString("expand");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, "%LOCALAPPDATA%\\Client\\client.exe");
}

TEST_F(RegistryTest, NamesIgnoreLetterCaseAndOverwriteInPlace) {
  {
    RegKey w = create("Moonlight");
    ASSERT_TRUE(w.setDWord("Width", 1280).has_value());
    // Value names ignore case, so this overwrites "Width" instead of adding a second value.
    ASSERT_TRUE(w.setDWord("width", 1920).has_value());
  }
  // Key paths also ignore case.
  RegKey r = openRead("MOONLIGHT");
  auto v = r.read("WIDTH");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(v->number, 1920u);
  // Replacing the type of a value replaces the value.
  {
    auto w = RegKey::open(RegRoot::CurrentUser, base_ + "\\moonlight", RegAccess::Write);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->setString("width", "1920").has_value());
  }
  // r was opened before the change, yet it must see the new type and text.
  v = r.read("width");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->type, RegType::String);
  EXPECT_EQ(v->text, "1920");
}

TEST_F(RegistryTest, SpecificErrors) {
  RegKey w = create();
  ASSERT_TRUE(w.setDWord("n", 5).has_value());
  RegKey r = openRead();

  auto missing = r.read("absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), ErrCode::NotFound) << missing.error().text();

  auto notText = r.readString("n");
  ASSERT_FALSE(notText.has_value());
  // Reading a DWORD as a string is refused as Unsupported, not converted.
  EXPECT_EQ(notText.error().code(), ErrCode::Unsupported) << notText.error().text();

  // setString accepts only text types; a DWord type is refused.
  auto badType = w.setString("s", "x", RegType::DWord);
  ASSERT_FALSE(badType.has_value());
  EXPECT_EQ(badType.error().code(), ErrCode::Unsupported);

  auto delMissing = w.deleteValue("absent");
  ASSERT_FALSE(delMissing.has_value());
  EXPECT_EQ(delMissing.error().code(), ErrCode::NotFound) << delMissing.error().text();

  // Deleting also ignores case: "N" removes "n".
  ASSERT_TRUE(w.deleteValue("N").has_value());
  auto gone = r.read("n");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), ErrCode::NotFound);

  // A key opened only for reading values refuses changes.
  EXPECT_FALSE(r.setDWord("n", 1).has_value());
  EXPECT_FALSE(r.deleteValue("n").has_value());

  RegKey closed;
  EXPECT_FALSE(closed.isOpen());
  EXPECT_FALSE(closed.read("n").has_value());
}

TEST_F(RegistryTest, DeleteTreeRemovesKeyAndEverythingBelow) {
  {
    RegKey w = create("top\\mid\\leaf");
    ASSERT_TRUE(w.setDWord("v", 1).has_value());
    RegKey sibling = create("other");
    ASSERT_TRUE(sibling.setDWord("v", 2).has_value());
  }
  // Deletes the subtree under a differently cased path; the sibling key "other" must keep its
  // value.
  ASSERT_TRUE(RegKey::deleteTree(RegRoot::CurrentUser, base_ + "\\TOP").has_value());
  for (const char* sub : {"\\top", "\\top\\mid", "\\top\\mid\\leaf"}) {
    auto k = RegKey::open(RegRoot::CurrentUser, base_ + sub, RegAccess::Read);
    ASSERT_FALSE(k.has_value()) << sub;
    EXPECT_EQ(k.error().code(), ErrCode::NotFound) << sub;
  }
  RegKey other = openRead("other");
  auto v = other.read("v");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->number, 2u);

  // A second delete of the same tree reports NotFound.
  auto again = RegKey::deleteTree(RegRoot::CurrentUser, base_ + "\\top");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), ErrCode::NotFound);
}

TEST_F(RegistryTest, MovedKeyStaysUsableAndSourceIsClosed) {
  RegKey a = create();
  // Both move construction and move assignment leave the source closed and the target usable.
  RegKey b = std::move(a);
  EXPECT_FALSE(a.isOpen());  // NOLINT: checking the moved-from state on purpose
  ASSERT_TRUE(b.isOpen());
  ASSERT_TRUE(b.setDWord("x", 7).has_value());
  RegKey c;
  c = std::move(b);
  EXPECT_FALSE(b.isOpen());  // NOLINT
  ASSERT_TRUE(c.setDWord("y", 8).has_value());
  EXPECT_EQ(openRead().read("y")->number, 8u);
}

#ifndef _WIN32
// ---- the stand-in's own file ------------------------------------------------

TEST_F(RegistryTest, StandInKeepsValuesInItsFileAcrossLoads) {
  {
    RegKey w = create();
    ASSERT_TRUE(w.setString("cmd", "a\tb\\c\nd").has_value());
  }
  auto bytes = readFile(utf8(dir_ / "registry.txt"));
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
  EXPECT_NE(bytes->find("a\\tb\\\\c\\nd"), std::string::npos) << *bytes;
  // No temporary file may remain next to the registry file after the write.
  EXPECT_FALSE(fileExists(utf8(dir_ / "registry.txt.zavro_tmp"))) << "written through a temporary file";

  // Pointing at another file is pointing at another registry.
  ASSERT_TRUE(setEnv("ZV_REGISTRY_FILE", utf8(dir_ / "other.txt")).has_value());
  auto k = RegKey::open(RegRoot::CurrentUser, base_, RegAccess::Read);
  ASSERT_FALSE(k.has_value());
  EXPECT_EQ(k.error().code(), ErrCode::NotFound);
}

TEST_F(RegistryTest, StandInDefaultsToTheConfigurationFolder) {
  // With ZV_REGISTRY_FILE empty, the file goes under XDG_CONFIG_HOME at the fixed subpath checked
  // below.
  ASSERT_TRUE(setEnv("ZV_REGISTRY_FILE", "").has_value());
  ASSERT_TRUE(setEnv("XDG_CONFIG_HOME", utf8(dir_ / "cfg")).has_value());
  create();
  EXPECT_TRUE(fileExists(utf8(dir_ / "cfg" / "ZAVRO" / "zavro_check" / "registry.txt")));
}

TEST_F(RegistryTest, StandInRejectsADamagedFile) {
  // A valid first header line followed by a DWORD line whose value is not a number.
  ASSERT_TRUE(writeFile(utf8(dir_ / "registry.txt"), "zavro-registry 1\nV\tHKCU\tSoftware\tname\tdword\tnot-a-number\n", 0600)
                  .has_value());
  auto k = RegKey::open(RegRoot::CurrentUser, "Software", RegAccess::Read);
  ASSERT_FALSE(k.has_value());
  // The error names the line number that failed to load.
  EXPECT_NE(k.error().text().find("bad line 2"), std::string::npos) << k.error().text();
  // Nothing is written over a file that could not be read.
  EXPECT_FALSE(RegKey::create(RegRoot::CurrentUser, "Software\\X", RegAccess::Write).has_value());
  auto bytes = readFile(utf8(dir_ / "registry.txt"));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_NE(bytes->find("not-a-number"), std::string::npos);
}
#endif

}  // namespace
}  // namespace zv::platform
