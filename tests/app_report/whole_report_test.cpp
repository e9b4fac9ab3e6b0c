// Whole reports: the network half run for real against zavro-diagd (healthy
// and with its fault switches), then the report assembly; the findings a
// player should see, in level order.
#include <gtest/gtest.h>

#include "client/app/build_report.h"
#include "client/nettests/nettests.h"
#include "client/report/findings.h"
#include "tests/support/diagd/diagd_process.h"

namespace zv {
namespace {

// A PC on which the analysis finds nothing: the service's client with
// settings that suit a capable adapter.
PCInfo quietPC() {
  // Each field here feeds buildReport, and every test in this file expects kSettingsFit as the
  // last title. Changing the adapter, thread count, 1920x1080 at 60 display or the matching stream
  // settings (1920x1080, 60, 20000) can change every expected list below.
  PCInfo pc;
  pc.Moonlight = MoonlightInfo{true, "Клиент ZAVRO с микрофоном", true, "C:\\ZAVRO\\Moonlight.exe", "1.0", false, "", ""};
  pc.Hardware.GPUs = {GPU{"NVIDIA GeForce RTX 3060", "nvidia", "", 0, true}};
  pc.Hardware.Threads = 12;
  pc.Hardware.Display = {1920, 1080, 60};
  pc.MLSettings = MLSettings{true, 1920, 1080, 60, 20000, 2, 0};
  return pc;
}

// Holds everything one run yields: the raw network results, the report built from them, and the
// daemon's log, copied while the daemon is still alive.
struct CheckRun {
  NetResults net;
  Report report;
  std::string log;
};

// Starts a diagd on a fresh loopback address with the given fault flags, points every network
// setting at it, runs the network half and then builds the report for quietPC. If the daemon fails
// to start, it records a non-fatal failure and returns an empty CheckRun. The caller's
// expectTitles then stops on the size check, since an empty findings list never matches a
// non-empty wanted list.
CheckRun runAgainst(const std::vector<std::string>& flags) {
  auto d = test::DiagdProcess::start(test::uniqueLoopback(), flags);
  if (!d.has_value()) {
    ADD_FAILURE() << d.error().text();
    return {};
  }
  netConfig c;
  c.siteHost = "localhost";
  // The base URL gets a trailing slash so that paths can be appended to it; the diag host, API
  // port and fallback IP all name the same daemon, so no probe leaves the loopback.
  c.siteURL = d->baseURL() + "/";
  c.diagHosts = {d->addr()};
  c.apiPort = d->apiPort();
  c.fallbackIP = d->addr();
  CheckRun r;
  // The lambda discards every progress string, so the run prints nothing.
  r.net = runNetTestsWith(c, "", [](const std::string&) {});
  r.report = buildReport(quietPC(), r.net);
  // The log is read here because d is destroyed when this function returns.
  r.log = d->log();
  return r;
}

// Renders findings for failure messages: each finding becomes a line with level, area and title,
// then an indented line with its text.
std::string listing(const std::vector<Finding>& fs) {
  std::string s;
  for (const Finding& f : fs) s += "  " + f.Level + " [" + f.Area + "] " + f.Title + "\n    " + f.Text + "\n";
  return s;
}

// Titles in order; a wanted title ending in "…" matches by its beginning.
void expectTitles(const CheckRun& r, const std::vector<std::string>& want) {
  // Compares "Level Title" strings. The size assertion comes first so that the indexed loop below
  // never reads past either vector.
  const auto& fs = r.report.Findings;
  ASSERT_EQ(fs.size(), want.size()) << listing(fs);
  for (size_t i = 0; i < want.size(); ++i) {
    std::string got = fs[i].Level + " " + fs[i].Title;
    // The ellipsis is several bytes in UTF-8, so lengths use ell.size(). For example, a wanted
    // title that ends in "(…" has those bytes cut off, and rfind(prefix, 0) == 0 means the actual
    // title starts with the rest. The size check keeps a lone "…" from becoming an empty prefix
    // that would match anything.
    const std::string ell = "…";
    if (want[i].size() > ell.size() && want[i].ends_with(ell))
      EXPECT_EQ(got.rfind(want[i].substr(0, want[i].size() - ell.size()), 0), 0u) << listing(fs);
    else
      EXPECT_EQ(got, want[i]) << listing(fs);
  }
  // Findings must come in non-decreasing levelWeight. The wanted lists put error, warn and info
  // ahead of ok, so this catches a report that lists them in another order.
  for (size_t i = 1; i < fs.size(); ++i) EXPECT_LE(levelWeight(fs[i - 1].Level), levelWeight(fs[i].Level));
}

// The one finding quietPC produces; every test expects it last.
const std::string kSettingsFit = "ok Настройки «Клиент ZAVRO с микрофоном» подходят";

TEST(WholeReport, HealthyServer) {
  // --no-stream skips the stream test, so only the UDP and settings findings appear. Advice is
  // present but has no changes for a PC that already fits.
  CheckRun r = runAgainst({"--no-stream"});
  expectTitles(r, {"ok UDP работает", kSettingsFit});
  ASSERT_TRUE(r.report.Advice.has_value());
  EXPECT_TRUE(r.report.Advice->Changes.isNull());
}

TEST(WholeReport, HealthyServerWithTheStreamTest) {
  // With no flags the stream test runs, so net.Stream is set and its ok finding appears between
  // UDP and settings.
  CheckRun r = runAgainst({});
  ASSERT_TRUE(r.net.Stream.has_value());
  expectTitles(r, {"ok UDP работает", "ok Поток видео от сервера проверки проходит", kSettingsFit});
}

TEST(WholeReport, RepliesDroppedOnEveryUDPPort) {
  // This first daemon runs only to learn its UDP port list and is stopped at once. The list is
  // passed to a second daemon, so the test relies on that daemon listening on the same ports.
  auto probe = test::DiagdProcess::start(test::uniqueLoopback(), {"--no-stream"});
  ASSERT_TRUE(probe.has_value()) << probe.error().text();
  std::string all;
  // Joins the ports with commas, with no leading comma: ports {a, b, c} become "a,b,c".
  for (int p : probe->udpPorts()) all += (all.empty() ? "" : ",") + std::to_string(p);
  probe->stop();
  CheckRun r = runAgainst({"--no-stream", "--drop-replies=" + all});
  expectTitles(r, {"error Ответы по UDP не возвращаются", kSettingsFit});
}

TEST(WholeReport, RepliesDroppedOnSomePorts) {
  auto probe = test::DiagdProcess::start(test::uniqueLoopback(), {"--no-stream"});
  ASSERT_TRUE(probe.has_value()) << probe.error().text();
  std::vector<int> ports = probe->udpPorts();
  probe->stop();
  // At least two ports are needed: dropping only the first leaves others answering, which must
  // give the warn finding rather than the error one seen when every port is dropped.
  ASSERT_GE(ports.size(), 2u);
  CheckRun r = runAgainst({"--no-stream", "--drop-replies=" + std::to_string(ports[0])});
  expectTitles(r, {"warn Часть UDP-портов блокируется", kSettingsFit});
  // The finding's text must name the dropped port followed by a period.
  EXPECT_NE(r.report.Findings[0].Text.find("Не работают: " + std::to_string(ports[0]) + "."), std::string::npos)
      << r.report.Findings[0].Text;
}

TEST(WholeReport, LargeDatagramsLost) {
  // Echoes larger than 1300 are not returned, and the warning's text must mention 1400-byte
  // packets, a size above that cap; UDP as such still works.
  CheckRun r = runAgainst({"--no-stream", "--max-echo-size=1300"});
  expectTitles(r, {"warn Большие пакеты теряются", "ok UDP работает", kSettingsFit});
  EXPECT_NE(r.report.Findings[0].Text.find("размером 1400 байт"), std::string::npos) << r.report.Findings[0].Text;
}

TEST(WholeReport, SlowReplies) {
  // The latency finding is matched only up to its opening parenthesis, so whatever follows it is
  // not compared.
  CheckRun r = runAgainst({"--no-stream", "--reply-delay=90"});
  expectTitles(r, {"info Высокая задержка до сервера (…", "ok UDP работает", kSettingsFit});
}

TEST(WholeReport, NoTCPGreeting) {
  CheckRun r = runAgainst({"--no-stream", "--no-greeting"});
  expectTitles(r, {"error Порты стриминга по TCP закрыты", "ok UDP работает", kSettingsFit});
}

TEST(WholeReport, HelloFailsProbesStillRun) {
  // The hello answered with 503 clears DiagOK, yet the UDP finding is still ok, so the probes must
  // run whether or not the HTTP hello succeeds.
  CheckRun r = runAgainst({"--no-stream", "--hello-status=503"});
  EXPECT_FALSE(r.net.DiagOK);
  expectTitles(r, {"warn Сервер проверки недоступен по HTTP", "ok UDP работает", kSettingsFit});
}

}  // namespace
}  // namespace zv
