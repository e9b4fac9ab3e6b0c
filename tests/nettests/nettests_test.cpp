// The network check run: test IDs, resolve, and whole runs against a real
// zavro-diagd and against hellos that go wrong.
#include <gtest/gtest.h>

#include <set>

#include "client/netbind/netbind.h"
#include "client/nettests/nettests.h"
#include "client/paths/path_run.h"
#include "proto/proto.h"
#include "tests/probes/fake_peers.h"
#include "tests/support/diagd/diagd_process.h"

namespace zv {
namespace {

TEST(NewTestID, AlphabetAndLength) {
  const std::string alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
  std::set<std::string> ids;
  std::set<char> used;
  for (int i = 0; i < 2000; ++i) {
    auto id = newTestID();
    // 2000 IDs of 12 characters each come to 24,000 draws from a 32-character alphabet, enough
    // that every character should appear at least once.
    ASSERT_EQ(id.size(), 12u) << id;
    for (char c : id) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << id;
      used.insert(c);
    }
    ids.insert(id);
  }
  // No two of the 2000 IDs may collide.
  EXPECT_EQ(ids.size(), 2000u);
  EXPECT_EQ(used.size(), 32u);  // every character turns up, l, o, 0 and 1 never
}

TEST(Resolve, LiteralsNamesAndFallback) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"10.1.2.3", "10.1.2.3"},
      {"::1", "::1"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},  // an address already: kept as given
      {"localhost", "127.0.0.1"},
      {"", "127.9.9.9"},
  };
  // resolve returns a literal address unchanged, looks up a name, and gives the fallback when the
  // host is empty.
  for (const auto& c : cases) EXPECT_EQ(resolve(c.host, "127.9.9.9"), c.want) << c.host;
}

// siteHost is always localhost here; diagHosts and fallback are taken by value and moved into the
// config.
netConfig configFor(const std::string& siteURL, std::vector<std::string> diagHosts, int apiPort,
                    std::string fallback) {
  netConfig c;
  c.siteHost = "localhost";
  c.siteURL = siteURL;
  c.diagHosts = std::move(diagHosts);
  c.apiPort = apiPort;
  c.fallbackIP = std::move(fallback);
  return c;
}

// A healthy server: the whole network half, as the report shows it.
TEST(RunNetTests, HealthyServer) {
  // uniqueLoopback gives this diagd its own address; the --name value is what DiagName must report
  // below.
  auto d = test::DiagdProcess::start(test::uniqueLoopback(), {"--no-stream", "--name=diag-test"});
  ASSERT_TRUE(d.has_value()) << d.error().text();
  testing::FakeHTTP site("127.34.0.1");
  site.srv.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
  ASSERT_TRUE(site.start());

  std::vector<std::string> texts;
  // The "  " indent and the callback collect each step's title in the order the run reaches it,
  // checked against the list at the end.
  auto res = runNetTestsWith(configFor(site.base() + "/", {d->addr()}, d->apiPort(), "127.34.0.9"), "  ",
                             [&](const std::string& t) { texts.push_back(t); });
  EXPECT_EQ(res.TestID.size(), 12u);
  // Via stays empty because no interface was chosen with setIface before the run.
  EXPECT_FALSE(res.Via.has_value());
  EXPECT_TRUE(res.DNSOK);
  EXPECT_TRUE(res.SiteOK) << res.SiteError;
  EXPECT_TRUE(res.DiagOK) << res.DiagError;
  EXPECT_EQ(res.DiagAddr, d->addr());
  EXPECT_EQ(res.DiagName, "diag-test");
  EXPECT_EQ(res.PublicIP, "127.0.0.1");
  EXPECT_TRUE(res.SeenFetched);
  // The TCP and UDP results must follow diagd's own port lists, in the same order and with the
  // same length.
  ASSERT_EQ(res.TCP.size(), d->tcpPorts().size());
  for (size_t i = 0; i < res.TCP.size(); ++i) {
    EXPECT_EQ(res.TCP[i].Port, d->tcpPorts()[i]);
    EXPECT_TRUE(res.TCP[i].OK) << res.TCP[i].Port << " " << res.TCP[i].Error;
    EXPECT_TRUE(res.TCP[i].ServerSeen) << res.TCP[i].Port;
  }
  ASSERT_EQ(res.UDP.size(), d->udpPorts().size());
  for (size_t i = 0; i < res.UDP.size(); ++i) {
    EXPECT_EQ(res.UDP[i].Port, d->udpPorts()[i]);
    EXPECT_EQ(res.UDP[i].Sent, 4);
    EXPECT_EQ(res.UDP[i].Recv, 4) << res.UDP[i].Port;
    EXPECT_EQ(res.UDP[i].MappedIP, "127.0.0.1");
  }
  // The size and quality ports were probed again after the UDP step.
  auto pp = [&](int64_t port) {
    for (const auto& u : res.UDP)
      if (u.Port == port) return u.ServerSeen;
    return int64_t{-1};
  };
  auto ep = std::vector<int64_t>(d->udpPorts().begin(), d->udpPorts().end());
  // echoPorts picks the size and quality ports from the same list the run used; they must differ
  // or the two counts below would overlap.
  auto chosen = echoPorts(ep);
  ASSERT_NE(chosen.size, chosen.quality);
  // 4 datagrams from the UDP step plus 12 size probes; the quality port gets 4 plus 100.
  EXPECT_EQ(pp(chosen.size), 4 + 12);
  EXPECT_EQ(pp(chosen.quality), 4 + 100);
  ASSERT_EQ(res.Sizes.size(), 4u);
  for (const auto& s : res.Sizes) EXPECT_TRUE(s.OK) << s.Size;
  EXPECT_EQ(res.LossPct, 0);
  EXPECT_FALSE(res.Target.has_value());
  EXPECT_FALSE(res.Stream.has_value());
  EXPECT_EQ(texts, (std::vector<std::string>{"Проверка DNS", "Проверка сайта ZAVRO", "Связь с сервером проверки",
                                             "TCP: порты стриминга", "UDP: порты стриминга",
                                             "UDP: размер пакетов и стабильность", "Что дошло до сервера"}));
}

TEST(RunNetTests, SecondCandidateAnswersAndSiteErrors) {
  auto d = test::DiagdProcess::start(test::uniqueLoopback(), {"--no-stream"});
  ASSERT_TRUE(d.has_value()) << d.error().text();
  testing::FakeHTTP site("127.34.1.1");
  site.srv.Get("/", [](const httplib::Request&, httplib::Response& r) { r.status = 503; });
  ASSERT_TRUE(site.start());
  auto res = runNetTestsWith(configFor(site.base() + "/", {"127.34.1.2", d->addr()}, d->apiPort(), "127.34.1.9"), "",
                             nullptr);
  EXPECT_FALSE(res.SiteOK);
  EXPECT_EQ(res.SiteError, "HTTP 503");
  EXPECT_TRUE(res.DiagOK);
  EXPECT_EQ(res.DiagAddr, d->addr());
  EXPECT_EQ(res.DiagError, "");
  EXPECT_TRUE(res.SeenFetched);
}

// Hellos that go wrong: the run goes on with what it has.
TEST(RunNetTests, BadHellos) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool diagOK;
    const char* errHas;
    size_t udp, tcp;
  } cases[] = {
      {"not JSON", 200, "<html>", false, "parse", 27, 6},
      {"wrong types", 200, R"({"ip":5,"udp_ports":"x"})", false, "", 27, 6},
      {"too large", 200, "{\"ip\":\"" + std::string((1 << 20) + 10, 'a') + "\"}", false, "", 27, 6},
      {"status 500", 500, "{}", false, "HTTP 500", 27, 6},
      {"empty UDP list, own TCP list", 200, R"({"ip":"1.2.3.4","udp_ports":[],"tcp_ports":[9]})", true, "", 27, 1},
      {"own UDP list, no TCP list", 200, R"({"udp_ports":[9, 10]})", true, "", 2, 6},
  };
  // n gives each case its own 127.34.2.n address, so a server left from one case can never answer
  // the next.
  int n = 0;
  for (const auto& c : cases) {
    const std::string ip = "127.34.2." + std::to_string(++n);
    testing::FakeHTTP diag(ip);
    diag.srv.Get("/api/v1/hello", [&](const httplib::Request&, httplib::Response& r) {
      r.status = c.status;
      r.set_content(c.body, "application/json");
    });
    ASSERT_TRUE(diag.start());
    // The fallback address is one where nothing listens, so every probe
    // fails at once and the case stays quick.
    auto res = runNetTestsWith(configFor("http://127.34.2.200:9/", {ip}, diag.port(), ip), "", nullptr);
    EXPECT_EQ(res.DiagOK, c.diagOK) << c.name;
    EXPECT_EQ(res.DiagAddr, ip) << c.name;
    if (!c.diagOK) {
      EXPECT_FALSE(res.DiagError.empty()) << c.name;
      EXPECT_NE(res.DiagError.find(c.errHas), std::string::npos) << c.name << ": " << res.DiagError;
      // The error text stays within 160 characters, even for the body larger than 1 MiB.
      EXPECT_LE(res.DiagError.size(), 160u) << c.name;
      EXPECT_EQ(res.PublicIP, "") << c.name;
    }
    // A failed hello, or an empty port list, leaves the run on its default 27 UDP and 6 TCP ports;
    // a non-empty list replaces them, so tcp_ports [9] gives 1 and udp_ports [9, 10] gives 2.
    EXPECT_EQ(res.UDP.size(), c.udp) << c.name;
    EXPECT_EQ(res.TCP.size(), c.tcp) << c.name;
    EXPECT_EQ(res.Sizes.size(), 4u) << c.name;
    EXPECT_FALSE(res.SiteOK) << c.name;
    EXPECT_FALSE(res.SiteError.empty()) << c.name;
  }
}

TEST(RunNetTests, DefaultConfigFromEnvironment) {
  ::setenv("ZAVRO_DIAG_HOST", "127.34.3.1", 1);
  // A non-empty ZAVRO_DIAG_HOST becomes the only diag host.
  auto c = defaultNetConfig();
  EXPECT_EQ(c.diagHosts, std::vector<std::string>{"127.34.3.1"});
  ::setenv("ZAVRO_DIAG_HOST", "", 1);
  // An empty value gives two hosts, the second being fallbackIP, on API port 8790; the variable is
  // unset afterwards so later tests see the defaults.
  auto d = defaultNetConfig();
  ASSERT_EQ(d.diagHosts.size(), 2u);
  EXPECT_EQ(d.diagHosts[1], d.fallbackIP);
  EXPECT_EQ(d.apiPort, 8790);
  ::unsetenv("ZAVRO_DIAG_HOST");
}

}  // namespace
}  // namespace zv
