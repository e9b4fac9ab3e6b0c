// Scoped environment variables and throw-away folders for the account tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace zv::test {

inline void setEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

// Sets (or removes) a variable and restores the old value on scope exit.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    setEnv(name_, value);
  }
  ~ScopedEnv() { setEnv(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh folder under the system's temporary folder, removed with
// everything in it on scope exit.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("zv-auth-" + std::to_string(rd()) + std::to_string(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string str() const { return path_.string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the user's configuration folder at a fresh folder for one test.
class ScopedConfigDir {
 public:
  ScopedConfigDir()
#ifdef _WIN32
      : env_("APPDATA", dir_.str())
#else
      : env_("XDG_CONFIG_HOME", dir_.str())
#endif
  {
  }
  const TempDir& dir() const { return dir_; }
  std::string str() const { return dir_.str(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace zv::test
