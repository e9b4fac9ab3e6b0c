// The site client against a minimal canned HTTP peer. Built wherever libcurl
// is, so it also checks the Windows build's own curl under wine.
#include <gtest/gtest.h>

#include <string>

#include "base/deploy.h"
#include "client/auth/account.h"
#include "client/auth/site_api.h"
#include "tests/auth/canned_http.h"
#include "tests/auth/test_env.h"

namespace zv::auth {
namespace {

using test::CannedHttp;
using test::ScopedEnv;

// Lowercases ASCII letters only. The cast to unsigned char keeps UTF-8 bytes from reaching tolower
// as negative values. Header names are compared lowercased because their case is not fixed.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each test gets a fresh canned peer, with ZAVRO_SITE pointed at it. The proxy guards are members,
// so they are in effect before SetUp and are lifted only after the test. site is declared after
// peer, so it is destroyed first.
class CannedSite : public ::testing::Test {
 protected:
  void SetUp() override {
    peer = CannedHttp::start();
    ASSERT_TRUE(peer);
    site = std::make_unique<ScopedEnv>("ZAVRO_SITE", peer->baseURL());
  }
  ScopedEnv noProxy1{"http_proxy", std::nullopt};
  ScopedEnv noProxy2{"all_proxy", std::nullopt};
  std::unique_ptr<CannedHttp> peer;
  std::unique_ptr<ScopedEnv> site;
};

// Authorization appears only on the call that has a token. Both requests carry the JSON content
// type and the client's user agent, and the POST body {"pc":"x"} is the last 10 bytes of the
// request.
TEST_F(CannedSite, HeadersAndAuthorizationOnlyWithAToken) {
  peer->setAnswer(CannedHttp::answer(200, "application/json", R"({"user":"Игрок"})"));
  ApiAnswer with = apiCall("GET", "api/diag/me/", "tok-abc", "");
  ApiAnswer without = apiCall("POST", "api/diag/device/start/", "", R"({"pc":"x"})");
  ASSERT_FALSE(with.err) << with.err->text();
  ASSERT_FALSE(without.err) << without.err->text();
  EXPECT_EQ(with.resp.User, "Игрок");
  auto reqs = peer->requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string a = lower(reqs[0]), b = lower(reqs[1]);
  EXPECT_EQ(reqs[0].rfind("GET /api/diag/me/ HTTP/1.1\r\n", 0), 0u) << reqs[0];
  EXPECT_NE(reqs[0].find("\r\nAuthorization: Bearer tok-abc\r\n"), std::string::npos) << reqs[0];
  EXPECT_EQ(reqs[1].rfind("POST /api/diag/device/start/ HTTP/1.1\r\n", 0), 0u) << reqs[1];
  EXPECT_EQ(b.find("\r\nauthorization:"), std::string::npos) << reqs[1];
  for (const auto& r : {a, b}) {
    EXPECT_NE(r.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nuser-agent: zavro_check/1.6.0\r\n"), std::string::npos) << r;
  }
  EXPECT_EQ(reqs[1].substr(reqs[1].size() - 10), R"({"pc":"x"})");
}

// An empty string_view and an empty std::string must both send Content-Length 0, with the request
// ending at the blank line after the headers.
TEST_F(CannedSite, EmptyBodiesAreSentAsEmpty) {
  peer->setAnswer(CannedHttp::answer(200, "application/json", R"({"success":true})"));
  ApiAnswer a = apiCall("POST", "api/diag/logout/", "tok", std::string_view{});
  ASSERT_FALSE(a.err) << a.err->text();
  ApiAnswer b = apiCall("POST", "api/diag/logout/", "tok", std::string());
  ASSERT_FALSE(b.err) << b.err->text();
  auto reqs = peer->requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.rfind("POST /api/diag/logout/ HTTP/1.1\r\n", 0), 0u) << r;
    EXPECT_NE(lower(r).find("\r\ncontent-length: 0\r\n"), std::string::npos) << r;
    EXPECT_EQ(r.substr(r.size() - 4), "\r\n\r\n") << r;
  }
}

// apiCall reports the HTTP status even when it also reports an error. A 20000-byte code is cut and
// becomes a parse error. A body shorter than the announced Content-Length (14 of 100 bytes) with
// Connection: close is still parsed.
TEST_F(CannedSite, AnswerTable) {
  const std::string big = R"({"code":")" + std::string(20000, 'c') + R"("})";
  struct Row {
    const char* name;
    std::string raw;
    int wantStatus;
    const char* wantErr;
    const char* wantCode;
  } rows[] = {
      {"JSON 200", CannedHttp::answer(200, "application/json", R"({"code":"T-1"})"), 200, nullptr, "T-1"},
      {"HTML 502", CannedHttp::answer(502, "text/html", "<html>Bad Gateway</html>"), 502, nullptr, ""},
      {"HTML 200", CannedHttp::answer(200, "text/html", "<html>"), 200, "неожиданный ответ сайта", ""},
      {"20000 bytes cut", CannedHttp::answer(200, "application/json", big), 200, "неожиданный ответ сайта", ""},
      {"body shorter than announced",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"code\":\"T-2\"}", 200, nullptr, "T-2"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    peer->setAnswer(r.raw);
    ApiAnswer a = apiCall("POST", "api/diag/upload/", "t", "{}");
    EXPECT_EQ(a.status, r.wantStatus);
    if (r.wantErr) {
      ASSERT_TRUE(a.err);
      EXPECT_EQ(a.err->text(), r.wantErr);
    } else {
      EXPECT_FALSE(a.err) << a.err->text();
    }
    EXPECT_EQ(a.resp.Code, r.wantCode);
  }
}

// The same raw answers through uploadReport: a 401 becomes need-login, and a 502 page becomes the
// HTTP refusal text. An HTML 200 gets the site-domain prefix, as in the account tests.
TEST_F(CannedSite, UploadRowsThroughTheRealClient) {
  struct Row {
    const char* name;
    std::string raw;
    std::string wantErr;  // "" = the code comes back
    bool needLogin;
  } rows[] = {
      {"code", CannedHttp::answer(200, "application/json", R"({"code":"T-7"})"), "", false},
      {"401", CannedHttp::answer(401, "application/json", R"({"error":"x"})"), "нужно войти заново", true},
      {"502 HTML", CannedHttp::answer(502, "text/html", "<html>"), "сайт ответил HTTP 502", false},
      {"200 HTML", CannedHttp::answer(200, "text/html", "<html>"),
       std::string("не удалось связаться с ") + deploy::kSiteDomain + ": неожиданный ответ сайта", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    peer->setAnswer(r.raw);
    auto code = uploadReport("tok", Report{});
    if (r.wantErr.empty()) {
      ASSERT_TRUE(code.has_value()) << code.error().text();
      EXPECT_EQ(*code, "T-7");
    } else {
      ASSERT_FALSE(code.has_value());
      EXPECT_EQ(code.error().text(), r.wantErr);
      EXPECT_EQ(isNeedLogin(code.error()), r.needLogin);
    }
  }
}

TEST(CannedSiteGone, NoAnswerIsStatusZero) {
  std::string base;
  {
    // The peer is started and destroyed inside this block, so base names a port where nothing
    // listens any more.
    auto peer = CannedHttp::start();
    ASSERT_TRUE(peer);
    base = peer->baseURL();
  }
  ScopedEnv site("ZAVRO_SITE", base);
  // No answer gives status 0 and an error that does not echo the token; checkAuth then keeps the
  // sign-in valid while reporting the error.
  ApiAnswer a = apiCall("GET", "api/diag/me/", "tok-hidden", "");
  EXPECT_EQ(a.status, 0);
  ASSERT_TRUE(a.err);
  EXPECT_EQ(a.err->text().find("tok-hidden"), std::string::npos);
  AuthCheck c = checkAuth("tok-hidden");
  EXPECT_TRUE(c.valid);
  EXPECT_TRUE(c.err);
}

}  // namespace
}  // namespace zv::auth
