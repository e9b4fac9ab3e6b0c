// The five account operations against the site stand-in, each failure row of
// their tables, and the whole sign-in story end to end.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/deploy.h"
#include "client/auth/account.h"
#include "client/auth/auth_store.h"
#include "client/report/report_json.h"
#include "platform/hostname.h"
#include "tests/auth/site_fixture.h"

namespace zv::auth {
namespace {

using test::Canned;
using test::ScopedEnv;
using test::SiteTest;

// Upload errors from a failed connection or an unparsable answer start with this prefix built from
// deploy::kSiteDomain. Refusals carrying an HTTP status do not, as UploadFailureTable shows.
const std::string kUnreachablePrefix = std::string("не удалось связаться с ") + deploy::kSiteDomain + ": ";

// A fixed report with one warn finding. Uploads compare the stub's received body against toJSON of
// this same value.
Report sampleReport() {
  Report r;
  r.Time = "2026-12-15T05:00:00Z";
  r.PC.System.OS = "Windows 11 Домашняя";
  Finding f;
  f.Level = "warn";
  f.Area = "net";
  f.Title = "Потери пакетов";
  r.Findings.push_back(f);
  return r;
}

// ---- deviceStart -----------------------------------------------------------

TEST_F(SiteTest, DeviceStartSendsTheHostNameAndReturnsTheCodes) {
  // deviceStart must send exactly one request whose body is {"pc":<host name>} and carries no
  // authorization header, since no token exists yet. Interval 2 and ExpiresIn 600 are what the
  // stub answers with.
  DeviceAnswer d = deviceStart();
  ASSERT_FALSE(d.err) << d.err->text();
  EXPECT_TRUE(d.resp.Success);
  EXPECT_FALSE(d.resp.DeviceCode.empty());
  EXPECT_FALSE(d.resp.UserCode.empty());
  EXPECT_EQ(d.resp.Interval, 2);
  EXPECT_EQ(d.resp.ExpiresIn, 600);
  auto host = platform::hostName();
  ASSERT_TRUE(host.has_value());
  ASSERT_EQ(stub->startedPCs().size(), 1u);
  EXPECT_EQ(stub->startedPCs()[0], *host);
  auto reqs = stub->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"pc":")" + *host + R"("})");
  EXPECT_FALSE(reqs[0].header("authorization"));
}

// Error text rules the rows pin down: a non-empty "error" from the site wins, even on 429.
// Otherwise the text is "HTTP <status>", including 200 with success false and 429 with success
// true. A 200 body that is not JSON, or is 20000 bytes long, gives the parse error text instead.
TEST_F(SiteTest, DeviceStartFailureTable) {
  struct Row {
    const char* name;
    Canned answer;
    const char* wantErr;
  } rows[] = {
      {"refused with a message", {200, R"({"success":false,"error":"Слишком много попыток"})"}, "Слишком много попыток"},
      {"refused without a message", {200, R"({"success":false,"error":""})"}, "HTTP 200"},
      {"429 despite success", {429, R"({"success":true})"}, "HTTP 429"},
      {"429 with a message", {429, R"({"success":true,"error":"Подождите минуту"})"}, "Подождите минуту"},
      {"503 HTML page", {503, "<html>down</html>", "text/html"}, "HTTP 503"},
      {"500 text", {500, "oops", "text/plain"}, "HTTP 500"},
      {"200 not JSON", {200, "<html>maintenance</html>", "text/html"}, "неожиданный ответ сайта"},
      {"200 oversized", {200, test::jsonOfSize(20000)}, "неожиданный ответ сайта"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row sets the answer for the start path afresh before calling, so one row's canned
    // answer does not carry into the next.
    stub->setAnswer("api/diag/device/start/", r.answer);
    DeviceAnswer d = deviceStart();
    ASSERT_TRUE(d.err);
    EXPECT_EQ(d.err->text(), r.wantErr);
  }
}

TEST_F(SiteTest, DeviceStartWithoutAnAnswer) {
  // Pointing ZAVRO_SITE at deadBase leaves nothing to answer. The error must be non-empty and must
  // not mention HTTP, since no status ever arrived.
  ScopedEnv dead("ZAVRO_SITE", deadBase());
  DeviceAnswer d = deviceStart();
  ASSERT_TRUE(d.err);
  EXPECT_FALSE(d.err->text().empty());
  EXPECT_EQ(d.err->text().find("HTTP"), std::string::npos) << d.err->text();
}

// ---- devicePoll ------------------------------------------------------------

TEST_F(SiteTest, DevicePollFollowsTheScript) {
  // The stub answers successive polls with these statuses in order, one entry per poll.
  stub->setPollScript({"pending", "slow_down", "pending", "ok"});
  DeviceAnswer start = deviceStart();
  ASSERT_FALSE(start.err);
  std::vector<std::string> seen;
  std::string token, user;
  // Four polls, one per script entry; token and user keep the values from the last poll, the one
  // that answered ok.
  for (int i = 0; i < 4; ++i) {
    DeviceAnswer p = devicePoll(start.resp.DeviceCode);
    ASSERT_FALSE(p.err) << p.err->text();
    seen.push_back(p.resp.Status);
    token = p.resp.Token;
    user = p.resp.User;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"pending", "slow_down", "pending", "ok"}));
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(user, "Тестовый игрок");
  auto reqs = stub->requests();
  // The poll body is {"device_code":<code>} and carries no authorization header.
  EXPECT_EQ(reqs.back().body, R"({"device_code":")" + start.resp.DeviceCode + R"("})");
  EXPECT_FALSE(reqs.back().header("authorization"));
  // The device code is spent once it has produced a token.
  EXPECT_EQ(devicePoll(start.resp.DeviceCode).resp.Status, "invalid");
}

// Rows with no canned answer use the stub's scripted poll; the others override the poll path. A
// 500 HTML page gives an empty status and no error, so the caller just polls again. A 429 with
// JSON still yields its status, and only a 200 that is not JSON is an error. No row may produce a
// token.
TEST_F(SiteTest, DevicePollOutcomes) {
  struct Row {
    const char* name;
    std::optional<Canned> answer;  // nullopt: the stand-in's own poll with the script
    std::vector<std::string> script;
    const char* wantStatus;
    const char* wantErr;
  } rows[] = {
      {"denied", std::nullopt, {"denied"}, "denied", nullptr},
      {"expired", std::nullopt, {"expired"}, "expired", nullptr},
      {"500 HTML: empty answer, no error, poll again",
       Canned{500, "<html>error</html>", "text/html"}, {}, "", nullptr},
      {"429 JSON", Canned{429, R"({"status":"slow_down"})"}, {}, "slow_down", nullptr},
      {"200 not JSON", Canned{200, "<html>", "text/html"}, {}, "", "неожиданный ответ сайта"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Clearing answers and setting the row's script before deviceStart gives each row a fresh
    // device code, free of the previous row's overrides.
    stub->clearAnswers();
    stub->setPollScript(r.script);
    DeviceAnswer start = deviceStart();
    ASSERT_FALSE(start.err);
    if (r.answer) stub->setAnswer("api/diag/device/poll/", *r.answer);
    DeviceAnswer p = devicePoll(start.resp.DeviceCode);
    EXPECT_EQ(p.resp.Status, r.wantStatus);
    EXPECT_EQ(p.resp.Token, "");
    if (r.wantErr) {
      ASSERT_TRUE(p.err);
      EXPECT_EQ(p.err->text(), r.wantErr);
    } else {
      EXPECT_FALSE(p.err) << p.err->text();
    }
  }
  stub->clearAnswers();
  // A code the stub never issued answers with status invalid rather than an error.
  EXPECT_EQ(devicePoll("dc-unknown").resp.Status, "invalid");

  ScopedEnv dead("ZAVRO_SITE", deadBase());
  DeviceAnswer p = devicePoll("dc-1");
  EXPECT_TRUE(p.err);
}

// ---- checkAuth ---------------------------------------------------------------

TEST_F(SiteTest, CheckAuthTable) {
  // A token the stub accepts at api/diag/me/.
  const std::string token = stub->issueToken();
  // valid becomes false only on a 401, whether JSON or HTML. A 500, a 200 without a user, and a
  // 200 that is not JSON all keep valid true, so a stored sign-in is dropped only when the site
  // explicitly rejects it. Only the unparsable 200 sets err.
  struct Row {
    const char* name;
    std::optional<Canned> answer;
    std::string token;
    const char* wantUser;
    bool wantValid;
    const char* wantErr;
  } rows[] = {
      {"valid token", std::nullopt, token, "Тестовый игрок", true, nullptr},
      {"unknown token: 401", std::nullopt, "tok-revoked", "", false, nullptr},
      {"no token: 401", std::nullopt, "", "", false, nullptr},
      {"500 without JSON keeps the sign-in", Canned{500, "Internal Server Error", "text/plain"}, token, "", true,
       nullptr},
      {"200 without a user", Canned{200, R"({"success":true})"}, token, "", true, nullptr},
      {"200 not JSON: an error, the sign-in stays", Canned{200, "<html>", "text/html"}, token, "", true,
       "неожиданный ответ сайта"},
      {"401 HTML", Canned{401, "<html>login</html>", "text/html"}, token, "", false, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    stub->clearAnswers();
    if (r.answer) stub->setAnswer("api/diag/me/", *r.answer);
    AuthCheck c = checkAuth(r.token);
    EXPECT_EQ(c.user, r.wantUser);
    EXPECT_EQ(c.valid, r.wantValid);
    if (r.wantErr) {
      ASSERT_TRUE(c.err);
      EXPECT_EQ(c.err->text(), r.wantErr);
    } else {
      EXPECT_FALSE(c.err) << c.err->text();
    }
  }
  // The first request comes from the valid-token row: a GET carrying "Bearer <token>".
  auto reqs = stub->requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("authorization").value_or(""), "Bearer " + token);
}

TEST_F(SiteTest, CheckAuthUnreachableKeepsTheSignIn) {
  ScopedEnv dead("ZAVRO_SITE", deadBase());
  // With no site reachable, valid stays true, the user is empty, and the error text must not echo
  // the token.
  AuthCheck c = checkAuth("tok-secret-value");
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.user, "");
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err->text().find("tok-secret-value"), std::string::npos);
}

// ---- logoutRemote ------------------------------------------------------------

TEST_F(SiteTest, LogoutRevokesTheToken) {
  // Logout is a POST with an empty body to /api/diag/logout/. After it the token fails checkAuth
  // and a second logout gets 401. With no site, status is 0 and err is set.
  const std::string token = stub->issueToken();
  EXPECT_TRUE(checkAuth(token).valid);
  LogoutAnswer out = logoutRemote(token);
  EXPECT_EQ(out.status, 200);
  EXPECT_FALSE(out.err);
  auto reqs = stub->requests();
  EXPECT_EQ(reqs.back().method, "POST");
  EXPECT_EQ(reqs.back().path, "/api/diag/logout/");
  EXPECT_EQ(reqs.back().body, "");
  EXPECT_FALSE(checkAuth(token).valid);
  EXPECT_EQ(logoutRemote(token).status, 401);

  ScopedEnv dead("ZAVRO_SITE", deadBase());
  LogoutAnswer gone = logoutRemote(token);
  EXPECT_EQ(gone.status, 0);
  EXPECT_TRUE(gone.err);
}

// ---- uploadReport ------------------------------------------------------------

TEST_F(SiteTest, UploadSendsTheCompactReportAndReturnsTheCode) {
  const std::string token = stub->issueToken();
  const Report report = sampleReport();
  // The returned code starts with "T-". The stub must have received exactly the compact JSON of
  // the report, a single line with no newline.
  auto code = uploadReport(token, report);
  ASSERT_TRUE(code.has_value()) << code.error().text();
  EXPECT_EQ(code->rfind("T-", 0), 0u) << *code;
  ASSERT_EQ(stub->uploads().size(), 1u);
  EXPECT_EQ(stub->uploads()[0], toJSON(report, JsonForm::Compact));
  EXPECT_EQ(stub->uploads()[0].find('\n'), std::string::npos);
}

// A site refusal reads as the site's "error" message when one is given, otherwise "сайт ответил
// HTTP <status>". A code inside a 429 body is ignored, and an empty code on 200 is a refusal.
// Unparsable answers get kUnreachablePrefix. No row counts as need-login, and none may leak the
// token.
TEST_F(SiteTest, UploadFailureTable) {
  const std::string token = stub->issueToken();
  struct Row {
    const char* name;
    Canned answer;
    std::string wantErr;
  } rows[] = {
      {"200 without a code", {200, R"({"success":true,"code":""})"}, "сайт ответил HTTP 200"},
      {"200 refused with a message", {200, R"({"success":false,"error":"Отчёт слишком велик"})"},
       "Отчёт слишком велик"},
      {"500 with a message", {500, R"({"error":"диск полон"})"}, "диск полон"},
      {"502 HTML page", {502, "<html>Bad Gateway</html>", "text/html"}, "сайт ответил HTTP 502"},
      {"429 with a code is still a refusal", {429, R"({"code":"T-ZZ"})"}, "сайт ответил HTTP 429"},
      {"404 empty", {404, ""}, "сайт ответил HTTP 404"},
      {"200 not JSON", {200, "<html>", "text/html"}, kUnreachablePrefix + "неожиданный ответ сайта"},
      {"200 oversized", {200, test::jsonOfSize(20000)}, kUnreachablePrefix + "неожиданный ответ сайта"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    stub->setAnswer("api/diag/upload/", r.answer);
    auto code = uploadReport(token, sampleReport());
    ASSERT_FALSE(code.has_value()) << "code " << *code;
    EXPECT_EQ(code.error().text(), r.wantErr);
    EXPECT_FALSE(isNeedLogin(code.error()));
    EXPECT_EQ(code.error().text().find(token), std::string::npos);
  }
}

TEST_F(SiteTest, Upload401IsTheSameNeedLoginEveryTime) {
  // Both the stub's own 401 and a canned 401 HTML page must map to the need-login error on each of
  // two uploads.
  for (const char* how : {"stand-in's own 401", "canned 401 HTML"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "canned 401 HTML")
      stub->setAnswer("api/diag/upload/", Canned{401, "<html>login</html>", "text/html"});
    auto first = uploadReport("tok-revoked", sampleReport());
    auto second = uploadReport("tok-revoked", sampleReport());
    ASSERT_FALSE(first.has_value());
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(isNeedLogin(first.error()));
    EXPECT_TRUE(isNeedLogin(second.error()));
    EXPECT_TRUE(first.error().is(errNeedLogin().code()));
    EXPECT_EQ(first.error().text(), "нужно войти заново");
    // errNeedLogin returns one shared object, since two calls yield the same address.
    EXPECT_EQ(&errNeedLogin(), &errNeedLogin());
  }
  // No refused upload may be recorded by the stub.
  EXPECT_TRUE(stub->uploads().empty());
}

TEST_F(SiteTest, UploadWithoutAnAnswerNamesTheSupportDomain) {
  // The canned answer's fourth field, 4000, exceeds the 700 passed to shortTimeout, so the upload
  // gives up waiting. Its error must be the prefix plus a reason of 1 to 160 characters.
  shortTimeout(700);
  stub->setAnswer("api/diag/upload/", Canned{200, R"({"code":"late"})", "application/json", 4000});
  auto slow = uploadReport(stub->issueToken(), sampleReport());
  ASSERT_FALSE(slow.has_value());
  const std::string& text = slow.error().text();
  EXPECT_EQ(text.rfind(kUnreachablePrefix, 0), 0u) << text;
  EXPECT_LE(text.size(), kUnreachablePrefix.size() + 160);
  EXPECT_GT(text.size(), kUnreachablePrefix.size());

  // A refused connection also gets the prefix, must not leak the token, and is not a need-login
  // error.
  ScopedEnv dead("ZAVRO_SITE", deadBase());
  auto refused = uploadReport("tok-secret-value", sampleReport());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text().rfind(kUnreachablePrefix, 0), 0u) << refused.error().text();
  EXPECT_EQ(refused.error().text().find("tok-secret-value"), std::string::npos);
  EXPECT_FALSE(isNeedLogin(refused.error()));
}

// ---- the whole story ---------------------------------------------------------

// Sign in with the device flow over HTTPS, store the sign-in, read it back in
// a fresh process as a restart would, check it, upload, sign out.
TEST_F(SiteTest, DeviceSignInStoredThenReadBackAfterRestart) {
  // The config dir is scoped so that the auth file lands in a temporary folder. The stub is
  // restarted over TLS with a script that answers ok on the third poll, and the client config gets
  // the test CA file so that the HTTPS connection verifies.
  test::ScopedConfigDir cfg;
  test::ScopedCerts certs;
  ASSERT_TRUE(certs.ok()) << certs.error;
  test::SiteStub::Options o;
  o.tls = certs.files;
  o.pollScript = {"pending", "pending", "ok"};
  restart(o);
  auto c = saved;
  c.caFile = certs.files.caFile;
  setSiteClientConfig(c);

  DeviceAnswer start = deviceStart();
  ASSERT_FALSE(start.err) << start.err->text();
  apiResp last;
  // Up to five polls, stopping as soon as one answers ok; the script reaches ok on the third.
  for (int i = 0; i < 5 && last.Status != "ok"; ++i) {
    DeviceAnswer p = devicePoll(start.resp.DeviceCode);
    ASSERT_FALSE(p.err) << p.err->text();
    last = p.resp;
  }
  ASSERT_EQ(last.Status, "ok");
  ASSERT_TRUE(saveAuth(last.Token, last.User).has_value());
  {
    // The raw file bytes must not contain the token.
    std::ifstream in(authFile(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find(last.Token), std::string::npos) << "token stored in the clear";
  }

  // The restart: a new process that only has the file.
  int fds[2];
  // The child process sees only what is on disk. It loads the sign-in, checks it against the site
  // and writes four lines: token, user, valid or invalid, and the user the site reports. It exits
  // 0 only if the whole line was written, and _exit keeps it from running the test framework's
  // exit handlers.
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    authState s = loadAuth();
    AuthCheck check = checkAuth(s.Token);
    std::string line = s.Token + "\n" + s.User + "\n" + (check.valid ? "valid" : "invalid") + "\n" + check.user + "\n";
    ssize_t n = ::write(fds[1], line.data(), line.size());
    ::_exit(n == static_cast<ssize_t>(line.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  // Reads until EOF. The parent closed its write end above, so read returns 0 once the child's end
  // is closed at its exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(got, last.Token + "\n" + last.User + "\nvalid\n" + last.User + "\n");

  // Back in the parent, the stored token still uploads. After logout and clearAuth the file yields
  // no token, and the site rejects the old one.
  authState s = loadAuth();
  auto code = uploadReport(s.Token, sampleReport());
  ASSERT_TRUE(code.has_value()) << code.error().text();
  EXPECT_FALSE(code->empty());

  EXPECT_EQ(logoutRemote(s.Token).status, 200);
  clearAuth();
  EXPECT_EQ(loadAuth().Token, "");
  EXPECT_FALSE(checkAuth(s.Token).valid);
}

// The stand-in as a program, as the end-to-end scenarios start it, plain and
// over HTTPS with the CA file it announces.
TEST(SiteStubProgram, ServesTheAccountAPI) {
  // The stub program must exist under the build directory. The client config is saved here and
  // restored after each run.
  const std::string exe = test::buildDir() + "/bin/zavro-site-stub";
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
  const SiteClientConfig saved = siteClientConfig();
  ScopedEnv noProxy1("http_proxy", std::nullopt);
  ScopedEnv noProxy2("https_proxy", std::nullopt);
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child's stdout goes into the pipe, where the program announces its base URL and, with
    // --tls, its CA file. Exit code 127 marks a failed exec.
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (tls)
        ::execl(exe.c_str(), exe.c_str(), "--host", "127.0.0.1", "--poll", "ok", "--user", "Игрок", "--tls", nullptr);
      else
        ::execl(exe.c_str(), exe.c_str(), "--host", "127.0.0.1", "--poll", "ok", "--user", "Игрок", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    auto readLine = [&](const char* prefix) {
      char line[512] = {};
      if (!std::fgets(line, sizeof line, f)) return std::string();
      std::string l = line;
      if (l.rfind(prefix, 0) != 0) return std::string();
      return l.substr(std::strlen(prefix), l.find('\n') - std::strlen(prefix));
    };
    const std::string base = readLine("site ");
    const std::string ca = tls ? readLine("ca ") : "";
    // The CA file's folder is kept so that, after the program stops, the test can check that it
    // was removed.
    std::string certDir = ca.empty() ? "" : std::filesystem::path(ca).parent_path().string();
    // The client calls run only when the announcements arrived. Otherwise they are skipped and the
    // assertion on base below reports the failure.
    if (!base.empty() && (!tls || !ca.empty())) {
      ScopedEnv site("ZAVRO_SITE", base);
      SiteClientConfig c = saved;
      c.caFile = ca;
      setSiteClientConfig(c);
      DeviceAnswer start = deviceStart();
      EXPECT_FALSE(start.err) << start.err->text();
      DeviceAnswer p = devicePoll(start.resp.DeviceCode);
      EXPECT_EQ(p.resp.Status, "ok");
      EXPECT_EQ(checkAuth(p.resp.Token).user, "Игрок");
      setSiteClientConfig(saved);
    }
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    std::fclose(f);
    ASSERT_FALSE(base.empty()) << "no site line";
    EXPECT_EQ(base.rfind(tls ? "https://127.0.0.1:" : "http://127.0.0.1:", 0), 0u) << base;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    if (tls) {
      EXPECT_FALSE(std::filesystem::exists(certDir)) << "test CA left behind in " << certDir;
    }
  }
}

}  // namespace
}  // namespace zv::auth
