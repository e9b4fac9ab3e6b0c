// Protected storage and host name (platform layer). Runs natively and, in
// the Windows build, against real DPAPI under wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/hostname.h"
#include "platform/protect.h"
#include "tests/auth/test_env.h"

namespace zv {
namespace {

using platform::ProtectOp;
using platform::protectData;

TEST(Protect, RoundTripTable) {
  test::ScopedConfigDir cfg;
  // Built with an explicit length of 7 so the embedded NULs stay in; a plain literal would end at
  // the first one.
  const std::string binary("\x00\x01\xff\xfe\x00zz", 7);
  const std::string big(100000, 'q');
  struct Row {
    const char* name;
    std::string plain;
  } rows[] = {
      {"one byte", "x"},
      {"sign-in JSON with Cyrillic", R"({"token":"tok-123","user":"Игрок Тестов"})"},
      {"binary with NULs", binary},
      {"100 KB", big},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto sealed = protectData(ProtectOp::Protect, r.plain);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().text();
    EXPECT_NE(*sealed, r.plain);
    // Only longer texts are searched for, since a one-byte text can turn up in random-looking
    // sealed bytes by chance.
    if (r.plain.size() > 4) {
      EXPECT_EQ(sealed->find(r.plain), std::string::npos) << "plain text visible in the sealed form";
    }
    auto opened = protectData(ProtectOp::Unprotect, *sealed);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    EXPECT_EQ(*opened, r.plain);
  }
}

TEST(Protect, EmptyInputIsRefusedForBothOperations) {
  test::ScopedConfigDir cfg;
  // Both directions must refuse empty input with the same fixed error text.
  for (ProtectOp op : {ProtectOp::Protect, ProtectOp::Unprotect}) {
    auto r = protectData(op, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "пустые данные");
  }
#ifndef _WIN32
  // Refused before anything else happens: no key is made for nothing.
  EXPECT_FALSE(std::filesystem::exists(cfg.dir().path() / "ZAVRO"));
#endif
}

TEST(Protect, DamagedOrForeignBytesDoNotOpen) {
  test::ScopedConfigDir cfg;
  auto sealed = protectData(ProtectOp::Protect, R"({"token":"t","user":"u"})");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().text();
  std::string flipped = *sealed;
  // Flips one bit of the middle byte; the copy below flips the lowest bit of the last byte, so
  // each row differs from the valid form in a single bit.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
  std::string lastFlipped = *sealed;
  lastFlipped.back() = static_cast<char>(lastFlipped.back() ^ 0x01);
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
#ifndef _WIN32
      // Our own layout is authenticated end to end. A DPAPI blob carries
      // header fields outside its signature (and wine checks fewer still),
      // so there only the signed tail is a dependable place to damage.
      {"byte flipped in the middle", flipped},
#endif
      {"last byte flipped", lastFlipped},
      {"cut in half", sealed->substr(0, sealed->size() / 2)},
      {"plain JSON", R"({"token":"t","user":"u"})"},
      {"one byte", "Z"},
  };
  // Every row, truncated and never-sealed input included, must fail with some non-empty error
  // text.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto opened = protectData(ProtectOp::Unprotect, r.bytes);
    ASSERT_FALSE(opened.has_value()) << "opened into: " << *opened;
    EXPECT_FALSE(opened.error().text().empty());
  }
}

TEST(Protect, SealingTwiceGivesDifferentBytes) {
  test::ScopedConfigDir cfg;
  auto a = protectData(ProtectOp::Protect, "same");
  auto b = protectData(ProtectOp::Protect, "same");
  ASSERT_TRUE(a.has_value() && b.has_value());
  // Equal plain texts must seal to different bytes, so equal secrets are not recognisable from
  // their sealed forms.
  EXPECT_NE(*a, *b);
}

#ifndef _WIN32

// Where the non-Windows layer keeps its key, under the configuration folder that ScopedConfigDir
// sets.
std::string keyFile(const test::ScopedConfigDir& cfg) { return cfg.str() + "/ZAVRO/zavro_check/protect.key"; }

int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Only the permission bits, so 0600 compares directly; -1 when the path can't be stat-ed.
  return static_cast<int>(st.st_mode & 0777);
}

TEST(ProtectKey, FirstUseCreatesPrivateKeyAndFolders) {
  test::ScopedConfigDir cfg;
  // Opening never makes a key: with none, there is nothing it could open.
  auto early = protectData(ProtectOp::Unprotect, std::string(64, 'x'));
  ASSERT_FALSE(early.has_value());
  EXPECT_FALSE(std::filesystem::exists(keyFile(cfg)));

  ASSERT_TRUE(protectData(ProtectOp::Protect, "x").has_value());
  EXPECT_EQ(modeOf(keyFile(cfg)), 0600);
  // The first sealing writes a 32-byte key readable only by its owner, inside folders only the
  // owner may enter.
  EXPECT_EQ(std::filesystem::file_size(keyFile(cfg)), 32u);
  EXPECT_EQ(modeOf(cfg.str() + "/ZAVRO"), 0700);
  EXPECT_EQ(modeOf(cfg.str() + "/ZAVRO/zavro_check"), 0700);
  // No stray temporary key files are left beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(cfg.str() + "/ZAVRO/zavro_check")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(ProtectKey, BytesSealedUnderAnotherKeyDoNotOpen) {
  test::ScopedConfigDir cfg;
  auto sealed = protectData(ProtectOp::Protect, "secret");
  ASSERT_TRUE(sealed.has_value());
  // Another user's (or another installation's) key.
  std::filesystem::remove(keyFile(cfg));
  // With the key gone, this sealing makes a fresh one, and bytes sealed under the first must then
  // be refused with the fixed wrong-key text.
  ASSERT_TRUE(protectData(ProtectOp::Protect, "other").has_value());
  auto opened = protectData(ProtectOp::Unprotect, *sealed);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(), "данные защищены другим ключом или повреждены");
}

TEST(ProtectKey, KeyOthersCouldReadOrReplaceIsRefused) {
  test::ScopedConfigDir cfg;
  auto sealed = protectData(ProtectOp::Protect, "secret");
  ASSERT_TRUE(sealed.has_value());
  const std::string key = keyFile(cfg);
  struct Row {
    const char* name;
    void (*spoil)(const std::string&);
  } rows[] = {
      {"group and others may read", [](const std::string& k) { ::chmod(k.c_str(), 0644); }},
      {"a symbolic link",
       [](const std::string& k) {
         std::filesystem::rename(k, k + ".real");
         std::filesystem::create_symlink(k + ".real", k);
       }},
      {"wrong size", [](const std::string& k) { std::filesystem::resize_file(k, 16); }},
  };
  // The working key's 32 bytes are read once so every row can restore exactly the key that sealed
  // the text.
  const std::string good = [&] {
    std::string s(32, '\0');
    FILE* f = std::fopen(key.c_str(), "rb");
    EXPECT_EQ(std::fread(s.data(), 1, 32, f), 32u);
    std::fclose(f);
    return s;
  }();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears the .real file the symbolic-link row leaves, then writes the key back with owner-only
    // permissions.
    std::filesystem::remove(key + ".real");
    std::filesystem::remove(key);
    {
      FILE* f = std::fopen(key.c_str(), "wb");
      std::fwrite(good.data(), 1, good.size(), f);
      std::fclose(f);
      ::chmod(key.c_str(), 0600);
    }
    // Proving the restored key opens the text first means a failure after the spoil comes from
    // that spoil alone.
    ASSERT_TRUE(protectData(ProtectOp::Unprotect, *sealed).has_value()) << "the restored key must work";
    r.spoil(key);
    auto opened = protectData(ProtectOp::Unprotect, *sealed);
    EXPECT_FALSE(opened.has_value());
    // Sealing must not silently replace a key that exists but is unusable.
    EXPECT_FALSE(protectData(ProtectOp::Protect, "x").has_value());
  }
}

// Several programs starting at once on a fresh account must end up with one
// key, or what one of them sealed would not open in the others.
TEST(ProtectKey, ConcurrentFirstUsersAgreeOnOneKey) {
  test::ScopedConfigDir cfg;
  // Six forked children race to create the key in the one shared configuration folder.
  constexpr int kChildren = 6;
  std::vector<std::string> sealedFiles;
  std::vector<pid_t> pids;
  for (int i = 0; i < kChildren; ++i) {
    std::string out = cfg.str() + "/sealed" + std::to_string(i);
    sealedFiles.push_back(out);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto s = protectData(ProtectOp::Protect, "child " + std::to_string(i));
      // _exit leaves the child without running the test framework's teardown or the atexit
      // handlers copied from the parent; codes 1 and 2 tell a sealing failure from a file failure.
      if (!s.has_value()) ::_exit(1);
      FILE* f = std::fopen(out.c_str(), "wb");
      if (!f) ::_exit(2);
      std::fwrite(s->data(), 1, s->size(), f);
      std::fclose(f);
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    // Every child must have exited normally with code 0 before any sealed file is read.
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child failed with " << st;
  }
  for (int i = 0; i < kChildren; ++i) {
    std::string bytes(std::filesystem::file_size(sealedFiles[i]), '\0');
    FILE* f = std::fopen(sealedFiles[i].c_str(), "rb");
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    // The parent opens each child's bytes with whatever key is now on disk, so all six succeed
    // only if every child sealed under that same key.
    auto opened = protectData(ProtectOp::Unprotect, bytes);
    ASSERT_TRUE(opened.has_value()) << "child " << i << ": " << opened.error().text();
    EXPECT_EQ(*opened, "child " + std::to_string(i));
  }
}

TEST(ProtectKey, NoConfigurationFolderMeansNoKey) {
  // With neither XDG_CONFIG_HOME nor HOME set there is no folder for the key, and sealing must
  // fail.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  test::ScopedEnv home("HOME", std::nullopt);
  auto r = protectData(ProtectOp::Protect, "x");
  ASSERT_FALSE(r.has_value());
}

#endif  // !_WIN32

TEST(HostName, IsTheSystemsNonEmptyName) {
  auto h = platform::hostName();
  ASSERT_TRUE(h.has_value()) << h.error().text();
  EXPECT_FALSE(h->empty());
  // The returned name must not carry a trailing or embedded NUL.
  EXPECT_EQ(h->find('\0'), std::string::npos);
#ifndef _WIN32
  // One byte short of the buffer is passed so the zeroed last byte always ends the string, even if
  // the name is cut.
  char buf[300] = {};
  ::gethostname(buf, sizeof buf - 1);
  EXPECT_EQ(*h, std::string(buf));
#endif
}

}  // namespace
}  // namespace zv
