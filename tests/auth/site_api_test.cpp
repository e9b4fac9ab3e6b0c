// apiCall and siteBase against the site stand-in: headers, answer decoding,
// the body cap, time limit, redirects, certificate checks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/deploy.h"
#include "client/auth/site_api.h"
#include "tests/auth/site_fixture.h"

namespace zv::auth {
namespace {

using test::Canned;
using test::ScopedEnv;
using test::SiteTest;

TEST(SiteBase, TrimsAndEndsInOneSlash) {
  // Leading and trailing whitespace is cut, trailing slashes collapse to one, and an unset, empty
  // or all-blank variable falls back to the built-in address.
  struct Row {
    std::optional<std::string> env;
    std::string want;
  } rows[] = {
      {std::nullopt, deploy::kSiteBaseURL},
      {"", deploy::kSiteBaseURL},
      {"   \t ", deploy::kSiteBaseURL},
      {"  https://site.test//  ", "https://site.test/"},
      {"https://site.test", "https://site.test/"},
      {"https://site.test/", "https://site.test/"},
      {"\thttp://127.0.0.1:8080/base///\n", "http://127.0.0.1:8080/base/"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.env.value_or("<unset>"));
    ScopedEnv env("ZAVRO_SITE", r.env);
    EXPECT_EQ(siteBase(), r.want);
  }
  // The built-in address must already end in a slash, since the blank rows expect it unchanged.
  EXPECT_EQ(std::string(deploy::kSiteBaseURL).back(), '/');
}

TEST_F(SiteTest, SendsTheHeadersAndTheBody) {
  const std::string token = stub->issueToken();
  ApiAnswer withToken = apiCall("POST", "api/diag/upload/", token, R"({"a":1})");
  ASSERT_FALSE(withToken.err) << withToken.err->text();
  EXPECT_EQ(withToken.status, 200);
  ApiAnswer without = apiCall("GET", "api/diag/me/", "", "");
  ASSERT_FALSE(without.err);
  EXPECT_EQ(without.status, 401);

  auto reqs = stub->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/diag/upload/");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[0].header("authorization").value_or("<none>"), "Bearer " + token);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].path, "/api/diag/me/");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_FALSE(reqs[1].header("authorization")) << "Authorization sent without a token";
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("content-type").value_or("<none>"), "application/json");
    EXPECT_EQ(r.header("user-agent").value_or("<none>"), "zavro_check/1.6.0");
    // Exactly one Authorization header, and only on the POST, the one call made with a token.
    EXPECT_EQ(r.headers.count("authorization"), r.method == "POST" ? 1u : 0u);
  }
}

TEST_F(SiteTest, LargeBodyIsSentWhole) {
  // About 300 KB, far past the 16384-byte cap on answers, to show that what is sent is not cut.
  const std::string body = "{\"pad\":\"" + std::string(300000, 'r') + "\"}";
  ApiAnswer a = apiCall("POST", "api/diag/upload/", stub->issueToken(), body);
  ASSERT_FALSE(a.err) << a.err->text();
  ASSERT_EQ(stub->uploads().size(), 1u);
  EXPECT_EQ(stub->uploads()[0], body);
}

// What comes back for each kind of answer; the path is a canned one.
TEST_F(SiteTest, AnswerTable) {
  // In these rows only a 200 answer that fails to decode is an error; other statuses come back
  // with their status and whatever JSON could be read.
  struct Row {
    const char* name;
    Canned answer;
    int wantStatus;
    const char* wantErr;  // nullptr: no error
    bool wantSuccess;
    const char* wantCode;
    const char* wantError;
  } rows[] = {
      {"JSON 200", {200, R"({"success":true,"code":"T-1"})"}, 200, nullptr, true, "T-1", ""},
      {"keys in any letter case, unknown keys ignored",
       {200, R"({"SUCCESS":true,"Code":"T-2","extra":[1,2]})"}, 200, nullptr, true, "T-2", ""},
      {"HTML 502 page", {502, "<html><body>Bad Gateway</body></html>", "text/html"}, 502, nullptr, false, "", ""},
      {"text 500", {500, "Internal Server Error", "text/plain"}, 500, nullptr, false, "", ""},
      {"JSON 401", {401, R"({"success":false,"error":"unauthorized"})"}, 401, nullptr, false, "", "unauthorized"},
      {"JSON 429 with success", {429, R"({"success":true})"}, 429, nullptr, true, "", ""},
      {"HTML 200", {200, "<html>maintenance</html>", "text/html"}, 200, "неожиданный ответ сайта", false, "", ""},
      {"empty 200", {200, ""}, 200, "неожиданный ответ сайта", false, "", ""},
      {"wrong type in 200: the rest is still read",
       {200, R"({"success":"yes","code":"T-3"})"}, 200, "неожиданный ответ сайта", false, "T-3", ""},
      {"20000-byte JSON cut at 16384", {200, test::jsonOfSize(20000)}, 200, "неожиданный ответ сайта", false, "", ""},
      {"16384-byte JSON fits", {200, test::jsonOfSize(16384)}, 200, nullptr, true, "C", ""},
      {"16385-byte JSON is cut", {200, test::jsonOfSize(16385)}, 200, "неожиданный ответ сайта", false, "", ""},
      {"20000-byte JSON with 500", {500, test::jsonOfSize(20000)}, 500, nullptr, false, "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Every row reuses one path, and each setAnswer replaces the previous row's answer there.
    stub->setAnswer("api/diag/x/", r.answer);
    ApiAnswer a = apiCall("POST", "api/diag/x/", "", "{}");
    EXPECT_EQ(a.status, r.wantStatus);
    // The cap cases: jsonOfSize(16384) decodes to code C, while 16385 or 20000 bytes are cut at
    // 16384, leave unfinished JSON and, under status 200, give the decoding error; with 500 the
    // same cut gives none.
    if (r.wantErr) {
      ASSERT_TRUE(a.err);
      EXPECT_EQ(a.err->text(), r.wantErr);
    } else {
      EXPECT_FALSE(a.err) << a.err->text();
    }
    EXPECT_EQ(a.resp.Success, r.wantSuccess);
    // Code is compared even on failure: with a wrongly typed success the later keys are still
    // read, so T-3 comes back.
    EXPECT_EQ(a.resp.Code, r.wantCode);
    EXPECT_EQ(a.resp.Error, r.wantError);
  }
}

TEST_F(SiteTest, EveryFieldIsDecoded) {
  // Every field the decoder fills, including both numbers and a non-ASCII user name, in one
  // answer.
  stub->setAnswer("api/diag/x/", Canned{200, R"({"success":true,"error":"e","status":"ok","token":"t","user":"Игрок",
    "code":"c","device_code":"dc","user_code":"UC-1","interval":3,"expires_in":900})"});
  ApiAnswer a = apiCall("GET", "api/diag/x/", "", "");
  ASSERT_FALSE(a.err) << a.err->text();
  EXPECT_TRUE(a.resp.Success);
  EXPECT_EQ(a.resp.Error, "e");
  EXPECT_EQ(a.resp.Status, "ok");
  EXPECT_EQ(a.resp.Token, "t");
  EXPECT_EQ(a.resp.User, "Игрок");
  EXPECT_EQ(a.resp.Code, "c");
  EXPECT_EQ(a.resp.DeviceCode, "dc");
  EXPECT_EQ(a.resp.UserCode, "UC-1");
  EXPECT_EQ(a.resp.Interval, 3);
  EXPECT_EQ(a.resp.ExpiresIn, 900);
}

TEST_F(SiteTest, NoAnswerGivesStatusZeroAndTheError) {
  ScopedEnv dead("ZAVRO_SITE", deadBase());
  const std::string token = "tok-never-shown";
  ApiAnswer a = apiCall("GET", "api/diag/me/", token, "");
  EXPECT_EQ(a.status, 0);
  ASSERT_TRUE(a.err);
  EXPECT_FALSE(a.err->text().empty());
  // The error text must not leak the bearer token.
  EXPECT_EQ(a.err->text().find(token), std::string::npos);
}

TEST_F(SiteTest, SlowAnswerHitsTheTimeLimit) {
  // With a 700 ms limit against the canned answer's 4000 ms stall, the call must give up, report a
  // timeout and leave status 0.
  shortTimeout(700);
  stub->setAnswer("api/diag/me/", Canned{200, R"({"user":"late"})", "application/json", 4000});
  auto t0 = std::chrono::steady_clock::now();
  ApiAnswer a = apiCall("GET", "api/diag/me/", "", "");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(a.status, 0);
  ASSERT_TRUE(a.err);
  EXPECT_TRUE(a.err->is(ErrCode::Timeout)) << a.err->text();
  EXPECT_EQ(a.resp.User, "");
  // Finishing under 3 s shows the limit cut the wait short instead of waiting out the stall.
  EXPECT_LT(took, std::chrono::seconds(3));
}

// The headers arrived, the body stalls past the limit: that is a body read
// error, which is ignored; the half that arrived is decoded (and fails).
TEST_F(SiteTest, BodyStallAfterHeadersKeepsTheStatus) {
  shortTimeout(700);
  stub->setAnswer("api/diag/x/", Canned{200, R"({"success":true,"code":"T-9"})", "application/json", 4000, true});
  ApiAnswer a = apiCall("GET", "api/diag/x/", "", "");
  EXPECT_EQ(a.status, 200);
  ASSERT_TRUE(a.err);
  EXPECT_EQ(a.err->text(), "неожиданный ответ сайта");

  // The same stall under 503 gives no error at all: a body that doesn't decode only counts against
  // a 200 answer.
  stub->setAnswer("api/diag/x/", Canned{503, "<html>busy, come back later</html>", "text/html", 4000, true});
  ApiAnswer b = apiCall("GET", "api/diag/x/", "", "");
  EXPECT_EQ(b.status, 503);
  EXPECT_FALSE(b.err);
}

TEST_F(SiteTest, UnusableSiteAddressSendsNothing) {
  // A non-HTTP scheme, an unclosed IPv6 bracket and free text must each be refused before any
  // connection is made.
  for (const char* base : {"ftp://127.0.0.1/", "http://[::1/", "not a url at all"}) {
    SCOPED_TRACE(base);
    ScopedEnv bad("ZAVRO_SITE", std::string(base));
    ApiAnswer a = apiCall("GET", "api/diag/me/", "", "");
    EXPECT_EQ(a.status, 0);
    ASSERT_TRUE(a.err);
    EXPECT_NE(a.err->text().find("некорректный адрес сайта"), std::string::npos) << a.err->text();
  }
  EXPECT_TRUE(stub->requests().empty());
}

TEST_F(SiteTest, RedirectsFollowedUpToTen) {
  const std::string token = stub->issueToken();
  struct Row {
    int hops;
    int wantStatus;
  } rows[] = {{1, 200}, {3, 200}, {10, 200}, {11, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hops);
    ScopedEnv via("ZAVRO_SITE", stub->baseURL() + "redirect/" + std::to_string(r.hops) + "/");
    ApiAnswer me = apiCall("GET", "api/diag/me/", token, "");
    EXPECT_EQ(me.status, r.wantStatus);
    EXPECT_EQ(me.err.has_value(), r.wantStatus == 0);
    if (r.wantStatus == 200) {
      EXPECT_EQ(me.resp.User, "Тестовый игрок");
    }
    // A POST keeps its method and body through 307s.
    ApiAnswer up = apiCall("POST", "api/diag/upload/", token, R"({"hops":1})");
    EXPECT_EQ(up.status, r.wantStatus);
    if (r.wantStatus == 200) {
      EXPECT_FALSE(up.resp.Code.empty());
    }
  }
  // Three uploads, one for each of the 1, 3 and 10 hop rows; the 11-hop POST never arrives.
  EXPECT_EQ(stub->uploads().size(), 3u);
}

// The token is for the site alone: a redirect to another host must not
// carry it along.
TEST_F(SiteTest, RedirectToAnotherHostDropsTheToken) {
  test::SiteStub::Options other;
  other.host = "127.0.0.2";
  auto elsewhere = test::SiteStub::start(other);
  ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error().text();
  Canned away{307, "moved", "text/plain"};
  away.headers["Location"] = (*elsewhere)->baseURL() + "api/diag/me/";
  stub->setAnswer("api/diag/me/", away);
  const std::string token = stub->issueToken();
  ApiAnswer a = apiCall("GET", "api/diag/me/", token, "");
  EXPECT_FALSE(a.err);
  EXPECT_EQ(a.status, 401);  // the other host does not know the token, and never saw it
  auto reqs = (*elsewhere)->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].header("authorization")) << "token sent to another host";
  // The first request, to the site itself, did carry the token, so its absence on the second hop
  // shows the redirect dropped it.
  EXPECT_EQ(stub->requests().at(0).header("authorization").value_or(""), "Bearer " + token);
}

TEST_F(SiteTest, ConcurrentCallsEachGetTheirAnswer) {
  const std::string token = stub->issueToken();
  constexpr int kThreads = 8;
  // Sized up front so each thread writes only its own slot and the vector never reallocates under
  // them.
  std::vector<ApiAnswer> answers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { answers[i] = apiCall("GET", "api/diag/me/", i % 2 ? token : "", ""); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(answers[i].err);
    EXPECT_EQ(answers[i].status, i % 2 ? 200 : 401);
  }
}

class SiteTlsTest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    ASSERT_TRUE(certs.ok()) << certs.error;
  }
  // A member, so the certificates are made when the fixture is constructed, before SetUp checks
  // them, and removed when it is destroyed.
  test::ScopedCerts certs;
};

TEST_F(SiteTlsTest, CertificateIsAlwaysChecked) {
  struct Row {
    const char* name;
    const char* host;
    bool trustTestCA;
    bool wantAnswer;
  } rows[] = {
      {"trusted CA, matching address", "127.0.0.1", true, true},
      {"system store does not know the test CA", "127.0.0.1", false, false},
      {"trusted CA, address not in the certificate", "127.0.0.2", true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    test::SiteStub::Options o;
    o.host = r.host;
    o.tls = certs.files;
    restart(o);
    // Starts from the configuration saved at SetUp, so only the trusted row adds the test CA and
    // no row inherits it.
    auto cfg = saved;
    if (r.trustTestCA) cfg.caFile = certs.files.caFile;
    setSiteClientConfig(cfg);
    const std::string token = stub->issueToken();
    ApiAnswer a = apiCall("GET", "api/diag/me/", token, "");
    if (r.wantAnswer) {
      EXPECT_FALSE(a.err) << a.err->text();
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.resp.User, "Тестовый игрок");
    } else {
      EXPECT_EQ(a.status, 0);
      ASSERT_TRUE(a.err);
      EXPECT_EQ(a.err->text().find(token), std::string::npos);
      EXPECT_TRUE(stub->requests().empty()) << "request sent over an unverified connection";
    }
  }
}

}  // namespace
}  // namespace zv::auth
