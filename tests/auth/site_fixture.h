// A site stand-in on a loopback address with ZAVRO_SITE pointing at it, the
// site client's settings restored afterwards, and no proxy from the
// environment in the way.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/auth/site_api.h"
#include "tests/auth/test_env.h"
#include "tests/support/site/site_stub.h"

namespace zv::test {

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SiteStub::start(SiteStub::Options{});
    ASSERT_TRUE(s.has_value()) << s.error().text();
    stub = std::move(*s);
    site = std::make_unique<ScopedEnv>("ZAVRO_SITE", stub->baseURL());
    saved = auth::siteClientConfig();
  }
  void TearDown() override {
    auth::setSiteClientConfig(saved);
    site.reset();
    stub.reset();
  }

  // Restarts the stand-in with other options (TLS, another address).
  void restart(SiteStub::Options opts) {
    stub.reset();
    site.reset();  // before the new one, or its restore would undo the new value
    auto s = SiteStub::start(std::move(opts));
    ASSERT_TRUE(s.has_value()) << s.error().text();
    stub = std::move(*s);
    site = std::make_unique<ScopedEnv>("ZAVRO_SITE", stub->baseURL());
  }

  // A port on 127.0.0.1 where nothing listens: the stand-in's, after it stops.
  static std::string deadBase() {
    auto s = SiteStub::start(SiteStub::Options{});
    EXPECT_TRUE(s.has_value());
    std::string base = (*s)->baseURL();
    s->reset();
    return base;
  }

  void shortTimeout(int ms) {
    auto c = auth::siteClientConfig();
    c.timeout = std::chrono::milliseconds(ms);
    auth::setSiteClientConfig(c);
  }

  ScopedEnv noProxy1{"http_proxy", std::nullopt};
  ScopedEnv noProxy2{"https_proxy", std::nullopt};
  ScopedEnv noProxy3{"HTTPS_PROXY", std::nullopt};
  ScopedEnv noProxy4{"all_proxy", std::nullopt};
  ScopedEnv noProxy5{"ALL_PROXY", std::nullopt};
  std::unique_ptr<SiteStub> stub;
  std::unique_ptr<ScopedEnv> site;
  auth::SiteClientConfig saved;
};

// Test certificates made for one test and removed with it.
struct ScopedCerts {
  ScopedCerts() {
    auto c = makeTestCerts(testScratchDir());
    if (c.has_value()) files = *c; else error = c.error().text();
  }
  ~ScopedCerts() {
    std::error_code ec;
    if (!files.dir.empty()) std::filesystem::remove_all(files.dir, ec);
  }
  ScopedCerts(const ScopedCerts&) = delete;
  ScopedCerts& operator=(const ScopedCerts&) = delete;
  bool ok() const { return !files.dir.empty(); }
  TlsFiles files;
  std::string error;
};

// A JSON object of exactly n bytes: {"success":true,"code":"C","pad":"xxx..."}.
inline std::string jsonOfSize(size_t n) {
  const std::string head = R"({"success":true,"code":"C","pad":")";
  const std::string tail = R"("})";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

}  // namespace zv::test
