// Whole network runs over a real path between two network namespaces that
// each test creates: the client's and the server's, joined by a veth pair
// on addresses that exist only inside them. Loss, MTU and one-way blocking
// come from nftables and the veth MTU on the receiving side; delay and
// jitter from the server's own switches. Every namespace is deleted when
// its test ends, also when it fails. Needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "client/netbind/netbind.h"
#include "client/nettests/nettests.h"
#include "client/report/json_read.h"
#include "tests/support/diagd/diagd_process.h"

namespace zv {
namespace {

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Moves the calling thread (and the threads it starts later) into a named
// namespace, and back on destruction.
class InNetns {
 public:
  explicit InNetns(const std::string& name) {
    home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = home_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
  }
  ~InNetns() {
    if (home_ >= 0) {
      (void)::setns(home_, CLONE_NEWNET);
      ::close(home_);
    }
  }
  bool ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

// Two namespaces and the veth pair between them: the client at .2, the
// server at .1 of a /24 chosen from the process id so parallel tests never
// share one.
class NetnsPair {
 public:
  explicit NetnsPair(int scenario) {
    const int tag = (::getpid() * 7 + scenario) % 200 + 20;
    const std::string id = std::to_string(::getpid()) + "x" + std::to_string(scenario);
    cli = "zvnc" + id;
    srv = "zvns" + id;
    net = "10.213." + std::to_string(tag);
    cliIP = net + ".2";
    srvIP = net + ".1";
    const std::string vc = "zvc" + id, vs = "zvs" + id;
    ok_ = sh("ip netns add " + cli) == 0 && sh("ip netns add " + srv) == 0 &&
          sh("ip link add " + vc + " netns " + cli + " type veth peer name " + vs + " netns " + srv) == 0 &&
          sh("ip -n " + cli + " addr add " + cliIP + "/24 dev " + vc) == 0 &&
          sh("ip -n " + srv + " addr add " + srvIP + "/24 dev " + vs) == 0 &&
          sh("ip -n " + cli + " link set lo up") == 0 && sh("ip -n " + srv + " link set lo up") == 0 &&
          sh("ip -n " + cli + " link set " + vc + " up") == 0 && sh("ip -n " + srv + " link set " + vs + " up") == 0;
    cliDev = vc;
    srvDev = vs;
  }
  ~NetnsPair() {
    // Deleting a namespace deletes its end of the veth pair, and the pair
    // with it.
    sh("ip netns del " + cli);
    sh("ip netns del " + srv);
  }
  bool ok() const { return ok_; }
  // One nftables rule set inside a namespace, read from a text.
  bool nft(const std::string& ns, const std::string& rules) const {
    const std::string path = "/tmp/" + ns + ".nft";
    std::ofstream(path) << rules;
    int rc = sh("ip netns exec " + ns + " nft -f " + path);
    std::remove(path.c_str());
    return rc == 0;
  }

  std::string cli, srv, net, cliIP, srvIP, cliDev, srvDev;

 private:
  bool ok_ = false;
};

// Starts zavro-diagd inside the server namespace, then runs the whole
// network half from the client namespace.
// beforeRun, when given, runs inside the client namespace just before the
// checks (to choose an interface, or take it away).
NetResults runAcross(NetnsPair& p, const std::vector<std::string>& flags, std::string* err,
                     const std::function<void()>& beforeRun = {}) {
  std::optional<test::DiagdProcess> d;
  {
    InNetns in(p.srv);
    if (!in.ok()) {
      *err = "cannot enter " + p.srv;
      return {};
    }
    auto started = test::DiagdProcess::start(p.srvIP, flags);
    if (!started.has_value()) {
      *err = started.error().text();
      return {};
    }
    d.emplace(std::move(*started));
  }
  InNetns in(p.cli);
  if (!in.ok()) {
    *err = "cannot enter " + p.cli;
    return {};
  }
  netConfig c;
  c.siteHost = "localhost";
  c.siteURL = "http://" + p.srvIP + ":9/";
  c.diagHosts = {p.srvIP};
  c.fallbackIP = p.srvIP;
  if (beforeRun) beforeRun();
  return runNetTestsWith(c, "", nullptr);
}

const UDPResult* udpPort(const NetResults& r, int64_t port) {
  for (const auto& u : r.UDP)
    if (u.Port == port) return &u;
  return nullptr;
}

TEST(Netns, CleanPathAcrossVeth) {
  NetnsPair p(1);
  ASSERT_TRUE(p.ok());
  std::string err;
  auto r = runAcross(p, {"--no-stream"}, &err);
  ASSERT_EQ(err, "");
  EXPECT_TRUE(r.DiagOK) << r.DiagError;
  EXPECT_EQ(r.PublicIP, p.cliIP);
  ASSERT_EQ(r.TCP.size(), 6u);
  for (const auto& t : r.TCP) EXPECT_TRUE(t.OK && t.ServerSeen) << t.Port << " " << t.Error;
  ASSERT_EQ(r.UDP.size(), 27u);
  for (const auto& u : r.UDP) {
    EXPECT_EQ(u.Recv, 4) << u.Port;
    EXPECT_EQ(u.MappedIP, p.cliIP);
  }
  for (const auto& s : r.Sizes) EXPECT_TRUE(s.OK) << s.Size;
  EXPECT_EQ(r.LossPct, 0);
}

// Replies of the quality port dropped at random on the client's side;
// replies delayed and jittered by the server.
TEST(Netns, LossAndJitter) {
  NetnsPair p(2);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p.nft(p.cli, "table inet zvloss {\n chain input {\n type filter hook input priority 0;\n"
                           " udp sport 48000 numgen random mod 100 < 20 counter drop\n }\n}\n"));
  std::string err;
  auto r = runAcross(p, {"--no-stream", "--reply-delay=15", "--reply-jitter=20"}, &err);
  ASSERT_EQ(err, "");
  EXPECT_TRUE(r.DiagOK) << r.DiagError;
  // About 20 % of 100; the bounds only rule out "none" and "all".
  EXPECT_GT(r.LossPct, 3);
  EXPECT_LT(r.LossPct, 50);
  EXPECT_GT(r.JitterMs, 1.0);
  EXPECT_GE(r.AvgRTTms, 15.0);
  const auto* q = udpPort(r, 48000);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->ServerSeen, 4 + 100);  // every request reached the server
}

// One-way UDP ports, a closed TCP port and a smaller MTU on the server's
// receiving veth.
TEST(Netns, OneWayPortsClosedTCPAndMTU) {
  NetnsPair p(3);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p.nft(p.cli, "table inet zvoneway {\n chain input {\n type filter hook input priority 0;\n"
                           " udp sport { 3478, 57001 } drop\n }\n}\n"));
  ASSERT_TRUE(p.nft(p.srv, "table inet zvtcp {\n chain input {\n type filter hook input priority 0;\n"
                           " tcp dport 47984 drop\n }\n}\n"));
  ASSERT_EQ(sh("ip -n " + p.srv + " link set " + p.srvDev + " mtu 1300"), 0);
  std::string err;
  auto r = runAcross(p, {"--no-stream"}, &err);
  ASSERT_EQ(err, "");
  ASSERT_TRUE(r.SeenFetched);
  for (int64_t port : {3478, 57001}) {
    const auto* u = udpPort(r, port);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->Recv, 0) << port;
    EXPECT_EQ(u->ServerSeen, 4) << port;  // reached the server, never came back
  }
  const auto* fine = udpPort(r, 47998);
  ASSERT_NE(fine, nullptr);
  EXPECT_EQ(fine->Recv, 4);
  ASSERT_EQ(r.TCP.size(), 6u);
  EXPECT_EQ(r.TCP[0].Port, 47984);
  EXPECT_FALSE(r.TCP[0].OK);
  EXPECT_FALSE(r.TCP[0].ServerSeen);
  EXPECT_NE(r.TCP[0].Error.find("timeout"), std::string::npos) << r.TCP[0].Error;
  for (size_t i = 1; i < r.TCP.size(); ++i) EXPECT_TRUE(r.TCP[i].OK) << r.TCP[i].Port;
  ASSERT_EQ(r.Sizes.size(), 4u);
  EXPECT_TRUE(r.Sizes[0].OK);   // 576
  EXPECT_TRUE(r.Sizes[1].OK);   // 1200
  EXPECT_FALSE(r.Sizes[2].OK);  // 1400
  EXPECT_FALSE(r.Sizes[3].OK);  // 1472
}

// Every UDP reply dropped on the way back.
TEST(Netns, AllUDPBlockedOnTheWayBack) {
  NetnsPair p(4);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p.nft(p.cli, "table inet zvudp {\n chain input {\n type filter hook input priority 0;\n"
                           " meta l4proto udp drop\n }\n}\n"));
  std::string err;
  auto r = runAcross(p, {"--no-stream"}, &err);
  ASSERT_EQ(err, "");
  EXPECT_TRUE(r.DiagOK);
  ASSERT_EQ(r.UDP.size(), 27u);
  for (const auto& u : r.UDP) {
    EXPECT_EQ(u.Sent, 4) << u.Port;
    EXPECT_EQ(u.Recv, 0) << u.Port;
    // The size port (47999) and the quality port (48000) carried their
    // later runs too.
    const int64_t want = u.Port == 47999 ? 4 + 12 : u.Port == 48000 ? 4 + 100 : 4;
    EXPECT_EQ(u.ServerSeen, want) << u.Port;
    EXPECT_EQ(u.Error, "") << u.Port;
  }
  for (const auto& s : r.Sizes) EXPECT_FALSE(s.OK) << s.Size;
  EXPECT_EQ(r.LossPct, 100);
  EXPECT_EQ(r.AvgRTTms, 0);
}

// The interface list inside the client namespace, and an interface that
// loses its address after it was chosen: every probe records the failure
// and the run still ends with a full result.
TEST(Netns, ChosenInterfaceLosesItsAddress) {
  NetnsPair p(5);
  ASSERT_TRUE(p.ok());
  // A default route makes the veth the interface the system would use.
  ASSERT_EQ(sh("ip -n " + p.cli + " route add default via " + p.srvIP), 0);
  std::string err;
  std::optional<NetIface> chosen;
  auto r = runAcross(p, {"--no-stream"}, &err, [&] {
    for (const auto& i : listIfaces())
      if (i.IP == p.cliIP) chosen = i;
    if (!chosen) return;
    setIface(chosen);
    sh("ip -n " + p.cli + " addr del " + p.cliIP + "/24 dev " + p.cliDev);
  });
  setIface(std::nullopt);
  ASSERT_EQ(err, "");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_TRUE(chosen->Default);
  EXPECT_TRUE(chosen->Gateway);
  EXPECT_EQ(chosen->Name, p.cliDev);
  EXPECT_EQ(chosen->Kind, "виртуальная");  // a veth has no hardware behind it
  ASSERT_TRUE(r.Via.has_value());
  EXPECT_EQ(*r.Via, *chosen);
  EXPECT_FALSE(r.DiagOK);
  EXPECT_FALSE(r.DiagError.empty());
  ASSERT_EQ(r.TCP.size(), 6u);
  for (const auto& t : r.TCP) {
    EXPECT_FALSE(t.OK);
    EXPECT_NE(t.Error.find("bind " + p.cliIP), std::string::npos) << t.Error;
  }
  ASSERT_EQ(r.UDP.size(), 27u);
  for (const auto& u : r.UDP) {
    EXPECT_EQ(u.Sent, 0);
    EXPECT_NE(u.Error.find("bind " + p.cliIP), std::string::npos) << u.Error;
  }
  EXPECT_EQ(r.LossPct, 100);
  EXPECT_FALSE(r.SeenFetched);
}

#ifdef ZV_CHECK_BIN
// The command-line program inside the client namespace: ZAVRO_IFACE picks
// the interface by its address and the report says so; an address no
// interface has leaves the choice to the system.
TEST(Netns, CommandLineWithZavroIface) {
  NetnsPair p(6);
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(sh("ip -n " + p.cli + " route add default via " + p.srvIP), 0);
  std::optional<test::DiagdProcess> d;
  {
    InNetns in(p.srv);
    ASSERT_TRUE(in.ok());
    auto started = test::DiagdProcess::start(p.srvIP, {"--no-stream"});
    ASSERT_TRUE(started.has_value()) << started.error().text();
    d.emplace(std::move(*started));
  }
  struct Case {
    std::string iface;
    bool via;
  } cases[] = {{p.cliIP, true}, {"10.9.9.9", false}};
  for (const auto& c : cases) {
    const std::string out = "/tmp/" + p.cli + ".json";
    std::remove(out.c_str());
    int rc = sh("ip netns exec " + p.cli + " env ZAVRO_IFACE=" + c.iface + " ZAVRO_DIAG_HOST=" + p.srvIP + " " +
                ZV_CHECK_BIN + " --cli " + out);
    EXPECT_EQ(rc, 0) << c.iface;
    std::ifstream f(out);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    auto v = json::parseFirst(text);
    ASSERT_TRUE(v.has_value()) << c.iface << ": " << text.substr(0, 200);
    const auto& net = (*v)["net"];
    EXPECT_EQ(net.contains("via"), c.via) << c.iface;
    if (c.via) {
      EXPECT_EQ(net["via"]["ip"], p.cliIP);
      EXPECT_EQ(net["via"]["default"], true);
    }
    EXPECT_EQ(net["diag_ok"], true) << c.iface;
    EXPECT_EQ(net["public_ip"], p.cliIP) << c.iface;
    EXPECT_EQ(net["tcp"].size(), 6u) << c.iface;
    EXPECT_EQ(net["udp"].size(), 27u) << c.iface;
    EXPECT_EQ(net["udp_sizes"].size(), 4u) << c.iface;
    EXPECT_EQ(net["udp"][0]["server_seen"], 4) << c.iface;
  }
}
#endif

}  // namespace
}  // namespace zv
