// The stored sign-in: file place, round trip, permissions, and every kind of
// unusable file reading as nobody signed in (without deleting it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "client/auth/auth_store.h"
#include "platform/fs.h"
#include "tests/auth/test_env.h"

namespace zv::auth {
namespace {

// Reads the whole file as raw bytes; a missing file yields an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders, then replaces the file's contents with exactly these bytes.
void writeAll(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(AuthFile, LivesUnderTheConfigurationFolder) {
  test::ScopedConfigDir cfg;
  // The auth file sits at <config dir>/ZAVRO/zavro_check/auth.dat.
  EXPECT_EQ(authFile(), platform::joinPath(platform::joinPath(platform::joinPath(cfg.str(), "ZAVRO"), "zavro_check"),
                                           "auth.dat"));
}

// With APPDATA unset on Windows, or XDG_CONFIG_HOME and HOME unset elsewhere, the same three-level
// path is built under tempDir. On POSIX that follows TMPDIR.
TEST(AuthFile, FallsBackToTheTemporaryFolder) {
  test::TempDir tmp;
#ifdef _WIN32
  test::ScopedEnv appdata("APPDATA", std::nullopt);
#else
  test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  test::ScopedEnv home("HOME", std::nullopt);
  test::ScopedEnv tmpdir("TMPDIR", tmp.str());
#endif
  const std::string want = platform::joinPath(
      platform::joinPath(platform::joinPath(platform::tempDir(), "ZAVRO"), "zavro_check"), "auth.dat");
  EXPECT_EQ(authFile(), want);
#ifndef _WIN32
  EXPECT_EQ(want, tmp.str() + "/ZAVRO/zavro_check/auth.dat");
#endif
}

TEST(AuthStore, SaveThenLoadRoundTrip) {
  test::ScopedConfigDir cfg;
  // Quotes, backslashes, angle brackets, an empty user and non-ASCII text must all survive a save
  // and load unchanged.
  struct Row {
    const char* token;
    const char* user;
  } rows[] = {
      {"tok-0123456789abcdef", "Игрок Тестов"},
      {"a\"b\\c<d>&e", "user with \"quotes\" and \\ and <html>"},
      {"t", ""},
      {"ключ-не-ascii", "🎮 emoji"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.token);
    auto st = saveAuth(r.token, r.user);
    ASSERT_TRUE(st.has_value()) << st.error().text();
    authState got = loadAuth();
    EXPECT_EQ(got.Token, r.token);
    EXPECT_EQ(got.User, r.user);
  }
}

TEST(AuthStore, FileHoldsOnlyTheProtectedCompactJSON) {
  test::ScopedConfigDir cfg;
  ASSERT_TRUE(saveAuth("tok-SECRET-42", "Игрок").has_value());
  const std::string bytes = readAll(authFile());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("tok-SECRET-42"), std::string::npos) << "token stored in the clear";
  // Unprotecting the file must give compact JSON with token first, then user.
  auto plain = dpapi(ProtectOp::Unprotect, bytes);
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_EQ(*plain, R"({"token":"tok-SECRET-42","user":"Игрок"})");
}

TEST(AuthStore, UnusableFileReadsAsNobodyAndIsLeftInPlace) {
  test::ScopedConfigDir cfg;
  auto sealedText = [](const std::string& plain) {
    auto s = dpapi(ProtectOp::Protect, plain);
    EXPECT_TRUE(s.has_value());
    return s.has_value() ? *s : std::string();
  };
  // Each row starts by removing the file, optionally writes the given bytes, and requires loadAuth
  // to report nobody signed in while leaving those bytes untouched.
  struct Row {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file at all
  } rows[] = {
      {"missing", std::nullopt},
      {"empty", std::string()},
      {"random bytes", std::string("\x13\x37garbage\xff\x00more", sizeof("\x13\x37garbage\xff\x00more") - 1)},
      {"plain JSON, not protected", std::string(R"({"token":"t","user":"u"})")},
      {"protected text that is not JSON", sealedText("not json at all")},
      {"protected JSON of the wrong shape", sealedText(R"({"token":5,"user":"u"})")},
      {"protected JSON array", sealedText(R"(["t","u"])")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(std::filesystem::path(authFile()));
    if (r.content) writeAll(authFile(), *r.content);
    authState got = loadAuth();
    EXPECT_EQ(got.Token, "");
    EXPECT_EQ(got.User, "");
    if (r.content) {
      ASSERT_TRUE(platform::fileExists(authFile())) << "loadAuth deleted the file";
      EXPECT_EQ(readAll(authFile()), *r.content);
    }
  }
}

#ifndef _WIN32

// Returns the permission bits, for example 0600, or -1 if stat fails.
int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

TEST(AuthStore, FileFromAnotherKeyReadsAsNobody) {
  test::ScopedConfigDir cfg;
  ASSERT_TRUE(saveAuth("tok-1", "first").has_value());
  // These bytes must still be in the file after loadAuth rejects them.
  const std::string foreign = readAll(authFile());
  // A new key, as another account would have, then the old file copied in.
  std::filesystem::remove(cfg.str() + "/ZAVRO/zavro_check/protect.key");
  ASSERT_TRUE(saveAuth("tok-2", "second").has_value());
  writeAll(authFile(), foreign);
  authState got = loadAuth();
  EXPECT_EQ(got.Token, "");
  EXPECT_EQ(got.User, "");
  EXPECT_EQ(readAll(authFile()), foreign);
}

// Saving over a file with mode 0644 must leave 0600. A fresh config dir must get 0600 for the file
// and 0700 for both folders.
TEST(AuthStore, OwnerOnlyPermissions) {
  test::ScopedConfigDir cfg;
  // An old file that others could read must not keep its bits.
  writeAll(authFile(), "old");
  ::chmod(authFile().c_str(), 0644);
  ASSERT_TRUE(saveAuth("tok", "user").has_value());
  EXPECT_EQ(modeOf(authFile()), 0600);

  test::ScopedConfigDir fresh;
  ASSERT_TRUE(saveAuth("tok", "user").has_value());
  EXPECT_EQ(modeOf(authFile()), 0600);
  EXPECT_EQ(modeOf(fresh.str() + "/ZAVRO"), 0700);
  EXPECT_EQ(modeOf(fresh.str() + "/ZAVRO/zavro_check"), 0700);
}

// A regular file where the ZAVRO folder belongs makes saving fail, and the error text must not
// contain the token.
TEST(AuthStore, SaveReportsAFolderItCannotMake) {
  test::ScopedConfigDir cfg;
  writeAll(cfg.str() + "/ZAVRO", "a file where the folder should be");
  auto st = saveAuth("tok", "user");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text().find("tok"), std::string::npos);
}

#endif  // !_WIN32

// clearAuth deletes the file, and calling it again with no file present is harmless.
TEST(AuthStore, ClearRemovesAndToleratesAbsence) {
  test::ScopedConfigDir cfg;
  ASSERT_TRUE(saveAuth("tok", "user").has_value());
  clearAuth();
  EXPECT_FALSE(platform::fileExists(authFile()));
  EXPECT_EQ(loadAuth().Token, "");
  clearAuth();  // nothing there: no error, no crash
  EXPECT_FALSE(platform::fileExists(authFile()));
}

// Both directions refuse empty input with the same error text.
TEST(AuthStore, DpapiRefusesEmptyInput) {
  for (ProtectOp op : {ProtectOp::Protect, ProtectOp::Unprotect}) {
    auto r = dpapi(op, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "пустые данные");
  }
}

}  // namespace
}  // namespace zv::auth
