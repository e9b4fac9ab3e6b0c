// A private world for one settings test: its own temporary folder, the
// configuration folder (where backups go) inside it, a registry of its own
// (the stand-in's file on Linux; under wine the real Moonlight key, emptied
// before and after), and a search path without PowerShell so the running
// check fails quietly unless a test installs the fake.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "client/mlsettings/ml_store.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace zv::test {

inline std::string utf8(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

class MLWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("zv-ml-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_ / "cfg");
    std::filesystem::create_directories(dir_ / "nopath");
    for (const char* name : {"ZV_REGISTRY_FILE", "XDG_CONFIG_HOME", "APPDATA", "HOME", "PATH"}) saved_.push_back({name, platform::getEnv(name)});
    ASSERT_TRUE(platform::setEnv("ZV_REGISTRY_FILE", utf8(dir_ / "registry.txt")).has_value());
    ASSERT_TRUE(platform::setEnv("XDG_CONFIG_HOME", utf8(dir_ / "cfg")).has_value());
    ASSERT_TRUE(platform::setEnv("APPDATA", utf8(dir_ / "cfg")).has_value());
    ASSERT_TRUE(platform::setEnv("PATH", utf8(dir_ / "nopath")).has_value());
    clearRegistry();
  }
  void TearDown() override {
    clearRegistry();
    for (const auto& [name, value] : saved_) (void)platform::setEnv(name, value.value_or(""));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static void clearRegistry() { (void)platform::RegKey::deleteTree(platform::RegRoot::CurrentUser, kMLRegKey); }

  std::string path(const std::string& rel) const { return utf8(dir_ / std::filesystem::path(std::u8string(rel.begin(), rel.end()))); }

  static void put(const std::string& file, const std::string& bytes) {
    (void)platform::makeDirs(platform::dirName(file), 0755);
    ASSERT_TRUE(platform::writeFile(file, bytes, 0644).has_value()) << file;
  }
  static std::string get(const std::string& file) {
    auto b = platform::readFile(file);
    return b.has_value() ? *b : "<unreadable: " + b.error().text() + ">";
  }

  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline MLSettings settings(int64_t w, int64_t h, int64_t fps, int64_t kbps, int64_t codec, int64_t dec, bool found = true) {
  MLSettings s;
  s.Found = found;
  s.Width = w;
  s.Height = h;
  s.FPS = fps;
  s.Bitrate = kbps;
  s.Codec = codec;
  s.Decoder = dec;
  return s;
}

inline std::string show(const MLSettings& s) {
  return std::string(s.Found ? "found " : "not found ") + std::to_string(s.Width) + "x" + std::to_string(s.Height) + " " +
         std::to_string(s.FPS) + "fps " + std::to_string(s.Bitrate) + "kbps codec " + std::to_string(s.Codec) +
         " decoder " + std::to_string(s.Decoder);
}

}  // namespace zv::test
