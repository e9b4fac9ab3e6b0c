// Test helper: puts the fake powershell.exe first on PATH and gives it a
// fresh fixture folder. One FakePS per test; the environment it changes is
// restored when it goes away.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace zv::test {

class FakePS {
 public:
  FakePS() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("zv-fakeps-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    oldPath_ = platform::getEnv("PATH");
    oldDir_ = platform::getEnv("ZV_FAKE_PS_DIR");
    (void)platform::setEnv("ZV_FAKE_PS_DIR", utf8(dir_));
    usePath(binDir() + kSep + oldPath_.value_or(""));
  }
  ~FakePS() {
    (void)platform::setEnv("PATH", oldPath_.value_or(""));
    (void)platform::setEnv("ZV_FAKE_PS_DIR", oldDir_.value_or(""));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FakePS(const FakePS&) = delete;
  FakePS& operator=(const FakePS&) = delete;

  // The folder that holds the fake powershell.exe, in the system's form.
  static std::string binDir() {
    std::string d = ZV_FAKE_PS_BIN_DIR;
#ifdef _WIN32
    // Built on Linux, run under wine: the build tree is on drive Z:.
    if (!d.empty() && d[0] == '/') {
      for (char& c : d)
        if (c == '/') c = '\\';
      d = "Z:" + d;
    }
#endif
    return d;
  }

#ifdef _WIN32
  static constexpr const char* kSep = ";";
#else
  static constexpr const char* kSep = ":";
#endif

  void usePath(const std::string& path) { (void)platform::setEnv("PATH", path); }

  // A fixture: a script containing match gets out on stdout and exits with
  // status; sleepMs > 0 delays the answer.
  void answer(const std::string& name, const std::string& match, const std::string& out, int status = 0,
              int sleepMs = 0) {
    write(name + ".match", match);
    write(name + ".out", out);
    if (status != 0) write(name + ".exit", std::to_string(status));
    if (sleepMs > 0) write(name + ".sleep", std::to_string(sleepMs));
  }

  bool finished(const std::string& name) const { return std::filesystem::exists(dir_ / (name + ".finished")); }

  // The scripts received so far (after the prefix), in order.
  std::vector<std::string> calls() const {
    std::ifstream f(dir_ / "calls.log", std::ios::binary);
    std::vector<std::string> out;
    size_t n = 0;
    while (f >> n) {
      f.get();
      std::string s(n, '\0');
      f.read(s.data(), static_cast<std::streamsize>(n));
      f.get();
      out.push_back(std::move(s));
    }
    return out;
  }

  const std::filesystem::path& dir() const { return dir_; }

  static std::string utf8(const std::filesystem::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
  }

 private:
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream f(dir_ / name, std::ios::binary);
    f << bytes;
  }

  std::filesystem::path dir_;
  std::optional<std::string> oldPath_, oldDir_;
};

}  // namespace zv::test
