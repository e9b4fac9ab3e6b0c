// Other sites: the list from ZAVRO_DIAG_PEERS or the hello, and the check
// of one site against zavro-diagd and small hand-made hello servers.
#include <gtest/gtest.h>

#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "client/netbind/netbind.h"
#include "client/paths/peers.h"
#include "tests/peers/site_lists.h"
#include "client/report/json_writer.h"
#include "client/report/report_json.h"
#include "tests/support/diagd/diagd_process.h"

namespace zv {
namespace {

// The one-argument peersFrom reads ZAVRO_DIAG_PEERS itself. While the variable is set it wins over
// the three hello sites, and once it is unset the hello's list returns.
TEST(PeersFrom, ReadsTheVariable) {
  helloResp h;
  h.Peers = sites(3);
  ::setenv("ZAVRO_DIAG_PEERS", "only=127.0.0.9:8790", 1);
  EXPECT_EQ(show(peersFrom(h)), "only=127.0.0.9:8790;");
  ::unsetenv("ZAVRO_DIAG_PEERS");
  EXPECT_EQ(peersFrom(h).size(), 3u);
}

// Compact JSON of one site, so the expected text below can be matched without blanks.
std::string peerJSON(const PeerResult& p) {
  json::Writer w(false);
  writeJSON(w, p);
  return w.take();
}

struct ProgressLog {
  std::vector<std::string> texts;
  // The callback captures this, so the log must outlive every use of the returned function. Each
  // test keeps it on the stack for the whole run.
  zv::Progress fn() {
    return [this](const std::string& s) { texts.push_back(s); };
  }
};

TEST(RunPeer, HealthySiteIsProbedLikeTheMainServer) {
  auto d = test::DiagdProcess::start(test::uniqueLoopback(),
                                     {"--name", "spb", "--udp-ports", "3478,48000,48001,48002", "--tcp-ports", "47984,47989"});
  ASSERT_TRUE(d.has_value()) << d.error().text();
  ProgressLog pr;
  // The site's name becomes the prefix of every progress text, from the connection text first to
  // the seen step last.
  PeerResult r = runPeer("Питер", d->addr(), d->apiPort(), "abcdefghijkm", pr.fn());
  SCOPED_TRACE(d->log());
  EXPECT_EQ(r.Name, "Питер");
  EXPECT_EQ(r.Host, d->addr());
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Error, "");
  EXPECT_NE(r.PublicIP, "");
  EXPECT_TRUE(r.SeenFetched);
  ASSERT_EQ(r.TCP.size(), 2u);
  EXPECT_TRUE(r.TCP[0].OK && r.TCP[1].OK);
  EXPECT_TRUE(r.TCP[0].ServerSeen);
  ASSERT_EQ(r.UDP.size(), 4u);
  // UDP[1] is 48000, because results follow the --udp-ports order; its four echoes match the four
  // the server counted.
  EXPECT_EQ(r.UDP[1].Recv, 4);
  EXPECT_EQ(r.UDP[1].ServerSeen, 4);
  ASSERT_EQ(r.Sizes.size(), 4u);
  ASSERT_TRUE(r.Stream.has_value());
  EXPECT_EQ(r.Stream->Port, 48002);  // the quality port: third of the list without 3478
  EXPECT_EQ(r.Stream->Steps.size(), 5u);
  ASSERT_FALSE(pr.texts.empty());
  EXPECT_EQ(pr.texts.front(), "Сервер «Питер»: связь");
  EXPECT_EQ(pr.texts.back(), "Сервер «Питер»: Что дошло до сервера");
  for (const auto& t : pr.texts) EXPECT_EQ(t.rfind("Сервер «Питер»: ", 0), 0u) << t;
}

TEST(RunPeer, FailedHelloHasNoProbes) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string error;  // prefix of Error
  } cases[] = {
      {"status 500", {"--hello-status", "500"}, "HTTP 500"},
      {"status 404", {"--hello-status", "404"}, "HTTP 404"},
  };
  // A hello answered with an error status stops the check before any probe. The probe lists stay
  // null rather than empty, and the JSON shows nulls with zero summary figures.
  for (const auto& c : cases) {
    auto d = test::DiagdProcess::start(test::uniqueLoopback(), c.flags);
    ASSERT_TRUE(d.has_value()) << d.error().text();
    PeerResult r = runPeer("msk", d->addr(), d->apiPort(), "abcdefghijkm", {});
    EXPECT_FALSE(r.OK) << c.name;
    EXPECT_EQ(r.Error.rfind(c.error, 0), 0u) << c.name << ": " << r.Error;
    EXPECT_TRUE(r.TCP.isNull() && r.UDP.isNull() && r.Sizes.isNull()) << c.name;
    EXPECT_FALSE(r.Stream.has_value()) << c.name;
    std::string j = peerJSON(r);
    EXPECT_NE(j.find("\"ok\":false"), std::string::npos) << j;
    EXPECT_NE(j.find("\"seen_fetched\":false,\"tcp\":null,\"udp\":null,\"udp_sizes\":null,"
                     "\"udp_loss_pct\":0,\"udp_jitter_ms\":0,\"udp_avg_rtt_ms\":0}"),
              std::string::npos)
        << j;
  }
}

TEST(RunPeer, NobodyAnsweringIsATransportError) {
  // A fresh loopback address gets no answer, so the hello fails at the transport. The error text
  // is bounded to 160 bytes.
  PeerResult r = runPeer("msk", test::uniqueLoopback(), 8790, "abcdefghijkm", {});
  EXPECT_FALSE(r.OK);
  EXPECT_NE(r.Error, "");
  EXPECT_LE(r.Error.size(), 160u);
  EXPECT_TRUE(r.TCP.isNull());
}

// A hello may name any number as a site's port; one that is no port is the
// site's error, never another real port after a narrowing cast.
TEST(RunPeer, PortOutsideTheRangeIsTheSitesError) {
  // Zero, negative and over-range values are all rejected. The port is printed in the error
  // exactly as it was given, and no probe list is filled.
  for (int64_t port : {int64_t{0}, int64_t{-1}, int64_t{65536}, int64_t{4294975086}}) {
    PeerResult r = runPeer("msk", "127.0.0.1", port, "abcdefghijkm", {});
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Error, "invalid port " + std::to_string(port));
    EXPECT_TRUE(r.UDP.isNull());
  }
}

// A site whose hello is served by hand, to give answers zavro-diagd never
// gives (a port list missing, not JSON).
class HandHello {
 public:
  // The body is captured by value, so the handler keeps its own copy for as long as the server
  // lives.
  HandHello(const std::string& addr, std::string body) : addr_(addr) {
    srv_.Get("/api/v1/hello", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    // Binding first yields the port before the listener thread starts, so port() can be read at
    // once.
    port_ = srv_.bind_to_any_port(addr_);
    th_ = std::thread([this] { srv_.listen_after_bind(); });
    // Waits at most 200 rounds of 5 ms, one second in all, for the server to report running, so
    // the first request does not race the listen loop.
    for (int i = 0; i < 200 && !srv_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~HandHello() {
    // stop must come before join, because listen_after_bind returns only once the server is
    // stopped.
    srv_.stop();
    th_.join();
  }
  int port() const { return port_; }

 private:
  std::string addr_;
  httplib::Server srv_;
  int port_ = 0;
  std::thread th_;
};

// Unless the hello lists both UDP and TCP ports, the site is only greeted: it is OK with its
// public IP, but gets no probes, no seen fetch and a single connection progress text. A body that
// is not JSON fails the site.
TEST(RunPeer, HelloWithoutBothPortListsIsGreetedOnly) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  } cases[] = {
      {"udp but no tcp", R"({"ip":"198.51.100.7","udp_ports":[48000],"stream":true})", true},
      {"tcp but empty udp", R"({"ip":"198.51.100.7","udp_ports":[],"tcp_ports":[47984]})", true},
      {"no ports", R"({"ip":"198.51.100.7"})", true},
      {"not JSON", "<html>hello</html>", false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh loopback address, so the servers of consecutive cases cannot collide.
    const std::string addr = test::uniqueLoopback();
    HandHello h(addr, c.body);
    ProgressLog pr;
    PeerResult r = runPeer("ekb", addr, h.port(), "abcdefghijkm", pr.fn());
    EXPECT_EQ(r.OK, c.ok) << c.name << ": " << r.Error;
    if (c.ok) {
      EXPECT_EQ(r.PublicIP, "198.51.100.7") << c.name;
    }
    EXPECT_TRUE(r.TCP.isNull() && r.UDP.isNull() && r.Sizes.isNull()) << c.name;
    EXPECT_FALSE(r.Stream.has_value()) << c.name;
    EXPECT_FALSE(r.SeenFetched) << c.name;
    EXPECT_EQ(pr.texts, std::vector<std::string>{"Сервер «ekb»: связь"}) << c.name;
  }
}

TEST(PeersFrom, SevenPeersInAHelloGiveFiveChecks) {
  std::vector<std::string> flags;
  // Seven --peer flags make a real diagd list seven sites in its hello, and peersFrom then keeps
  // the first five in order.
  for (int i = 1; i <= 7; ++i) {
    flags.push_back("--peer");
    flags.push_back("s" + std::to_string(i) + "=127.0.0." + std::to_string(i) + ":8790");
  }
  auto d = test::DiagdProcess::start(test::uniqueLoopback(), flags);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  helloResp h;
  Status st = getJSON(d->baseURL() + "/api/v1/hello", h);
  ASSERT_TRUE(st.has_value()) << st.error().text();
  ASSERT_EQ(h.Peers.size(), 7u);
  EXPECT_EQ(show(peersFrom(h, std::nullopt)),
            "s1=127.0.0.1:8790;s2=127.0.0.2:8790;s3=127.0.0.3:8790;s4=127.0.0.4:8790;s5=127.0.0.5:8790;");
}

}  // namespace
}  // namespace zv
