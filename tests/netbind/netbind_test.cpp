// Interface list rules, labels, binding and the bound primitives.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/netbind/netbind.h"
#include "tests/probes/fake_peers.h"

namespace zv {
namespace {

using platform::AdapterInfo;
using platform::IPAddr;

// The row builder fills only the fields ifaceKind and ifacesFrom look at. The interface is up
// unless oper says otherwise.
AdapterInfo adapter(std::string name, std::string desc, uint32_t type, std::vector<IPAddr> ips, bool gw,
                    uint32_t oper = platform::kOperUp) {
  AdapterInfo a;
  a.friendlyName = std::move(name);
  a.description = std::move(desc);
  a.ifType = type;
  a.operStatus = oper;
  a.unicast = std::move(ips);
  a.hasGateway = gw;
  return a;
}

// The address ::ffff:a.b.c.d is built by setting bytes 10 and 11 to 0xff and putting the IPv4
// bytes in the last four, leaving the rest as IPAddr sets them.
IPAddr mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IPAddr ip;
  ip.v6 = true;
  ip.bytes[10] = ip.bytes[11] = 0xff;
  ip.bytes[12] = a;
  ip.bytes[13] = b;
  ip.bytes[14] = c;
  ip.bytes[15] = d;
  return ip;
}

// The order of the rules decides the label. Marker words in the name or description come first,
// ignoring case: "NordLynx" on type 71 gives VPN. The type comes next, so VirtualBox on type 6
// stays "кабель". Virtual words are checked last, which labels the type 1 Hyper-V and VMware rows.
TEST(IfaceKind, MarkerWordsThenTypeThenVirtualWords) {
  struct Case {
    const char* name;
    const char* desc;
    uint32_t type;
    const char* want;
  } cases[] = {
      {"Ethernet", "Intel(R) Ethernet Connection I219-V", 6, "кабель"},
      {"Беспроводная сеть", "Intel(R) Wi-Fi 6 AX201", 71, "Wi-Fi"},
      {"Wi-Fi", "NordLynx adapter", 71, "VPN"},
      {"Wi-Fi 2", "TAP-Windows Adapter V9", 71, "VPN"},
      {"OpenVPN", "Some adapter", 6, "VPN"},
      {"Tailscale", "Tailscale Tunnel", 53, "VPN"},
      {"Сеть", "Generic tunnel", 131, "VPN"},
      {"x", "proprietary", 53, "VPN"},
      {"Cellular", "Mobile Broadband", 243, "мобильная сеть"},
      {"Cellular 2", "Modem", 244, "мобильная сеть"},
      {"vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter", 1, "виртуальная"},
      {"VMnet8", "VMware Network Adapter", 1, "виртуальная"},
      {"VirtualBox Host-Only", "VirtualBox Host-Only Ethernet Adapter", 6, "кабель"},
      {"PPP", "dial-up", 23, "другое"},
      {"SING-BOX", "x", 6, "VPN"},  // case does not matter
  };
  for (const auto& c : cases) {
    // Rows carry no addresses and a gateway, so only name, description and type affect the label.
    EXPECT_EQ(ifaceKind(adapter(c.name, c.desc, c.type, {}, true)), c.want) << c.name << " / " << c.desc;
  }
}

// Dropped here: link-local-only, down, loopback, no-gateway, no-IPv4, and a virtual adapter that
// is not the default. An IPv4-mapped IPv6 address counts as IPv4. The kept rows stay in table
// order.
TEST(IfacesFrom, SelectionRules) {
  const auto ip1 = IPAddr::v4(192, 168, 1, 10);
  std::vector<AdapterInfo> table = {
      adapter("LinkLocal", "Realtek", 6, {IPAddr::v4(169, 254, 3, 4)}, true),
      adapter("Down", "Realtek", 6, {IPAddr::v4(10, 0, 0, 2)}, true, platform::kOperDown),
      adapter("Loopback", "Loopback Pseudo-Interface", 24, {IPAddr::v4(127, 0, 0, 1)}, true),
      adapter("NoGateway", "Realtek", 6, {IPAddr::v4(10, 0, 0, 3)}, false),
      adapter("HyperV", "Hyper-V Virtual Ethernet Adapter", 1, {IPAddr::v4(172, 20, 0, 1)}, true),
      adapter("Wi-Fi", "Intel Wi-Fi", 71, {IPAddr::v4(169, 254, 9, 9), ip1}, true),
      adapter("Mapped", "Realtek", 6, {mapped(10, 1, 1, 1)}, true),
      adapter("NoIPv4", "Realtek", 6, {}, true),
  };
  // An empty default address marks no row as Default.
  auto got = ifacesFrom(table, "");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Name, "Wi-Fi");
  EXPECT_EQ(got[0].IP, "192.168.1.10");  // the link-local address is passed over
  EXPECT_FALSE(got[0].Default);
  EXPECT_EQ(got[1].Name, "Mapped");
  EXPECT_EQ(got[1].IP, "10.1.1.1");
}

// The row whose IP equals the default source comes first and is marked Default. A virtual adapter
// is listed only in that case, even without a gateway, and Gateway still reports false.
TEST(IfacesFrom, DefaultFirstAndVirtualOnlyWhenDefault) {
  std::vector<AdapterInfo> table = {
      adapter("Ethernet", "Realtek", 6, {IPAddr::v4(10, 0, 0, 5)}, true),
      adapter("Wi-Fi", "Intel", 71, {IPAddr::v4(10, 0, 1, 5)}, true),
      adapter("vEthernet", "Hyper-V Virtual Ethernet Adapter", 1, {IPAddr::v4(172, 20, 0, 1)}, false),
  };
  auto got = ifacesFrom(table, "172.20.0.1");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Name, "vEthernet");
  EXPECT_EQ(got[0].Kind, "виртуальная");
  EXPECT_TRUE(got[0].Default);
  EXPECT_FALSE(got[0].Gateway);
  EXPECT_EQ(got[1].Name, "Ethernet");
  EXPECT_EQ(got[2].Name, "Wi-Fi");

  // When Wi-Fi is the default, vEthernet is dropped and Wi-Fi moves to the front. Ethernet
  // follows.
  auto notDefault = ifacesFrom(table, "10.0.1.5");
  ASSERT_EQ(notDefault.size(), 2u);
  EXPECT_EQ(notDefault[0].Name, "Wi-Fi");
  EXPECT_TRUE(notDefault[0].Default);
  EXPECT_EQ(notDefault[1].Name, "Ethernet");
}

// Label reads "name — kind, IP" and appends a suffix only for the default interface. The
// description is not shown.
TEST(Label, WithAndWithoutDefault) {
  NetIface i{"Ethernet", "Realtek", "кабель", "192.168.1.5", true, false};
  EXPECT_EQ(Label(i), "Ethernet — кабель, 192.168.1.5");
  i.Default = true;
  EXPECT_EQ(Label(i), "Ethernet — кабель, 192.168.1.5 (сейчас основная)");
}

// Only dotted IPv4 and IPv4-mapped IPv6 text bind. Any other text, including "::1", clears the
// bind. Each call also rebuilds the shared HTTP client, which carries the bind, has the
// environment proxy off, and uses 8-second limits.
TEST(SetBind, OnlyIPv4FormsBind) {
  struct Case {
    const char* text;
    bool bound;
    const char* want;
  } cases[] = {
      {"127.0.0.9", true, "127.0.0.9"},       {"::ffff:127.0.0.8", true, "127.0.0.8"},
      {"::1", false, ""},                     {"", false, ""},
      {"not an address", false, ""},          {"300.1.1.1", false, ""},
  };
  for (const auto& c : cases) {
    setBind(c.text);
    auto b = bindAddr();
    ASSERT_EQ(b.has_value(), c.bound) << c.text;
    if (c.bound) {
      EXPECT_EQ(platform::ipv4Text(*b), c.want) << c.text;
    }
    auto http = httpClient();
    EXPECT_EQ(http->bind, b) << c.text;
    EXPECT_FALSE(http->useEnvProxy) << c.text;
    EXPECT_EQ(http->overall, std::chrono::seconds(8));
    EXPECT_EQ(http->connect, std::chrono::seconds(8));
    EXPECT_EQ(http->tlsHandshake, std::chrono::seconds(8));
  }
  // The bind is process-wide, so it is cleared to keep it out of later tests.
  setBind("");
}

// setIface stores the choice and binds to its IP. nullopt clears both.
TEST(SetIface, KeepsChoiceAndRebinds) {
  NetIface i{"lo-test", "", "другое", "127.0.0.7", true, false};
  setIface(i);
  ASSERT_TRUE(currentIface().has_value());
  EXPECT_EQ(*currentIface(), i);
  ASSERT_TRUE(bindAddr().has_value());
  EXPECT_EQ(platform::ipv4Text(*bindAddr()), "127.0.0.7");
  setIface(std::nullopt);
  EXPECT_FALSE(currentIface().has_value());
  EXPECT_FALSE(bindAddr().has_value());
}

TEST(Dial, BoundSocketsLeaveFromTheBindAddress) {
  testing::FakeGreeter greeter("127.31.0.1", "ZVDP OK\n");
  testing::FakeUDPEcho echo("127.31.0.1");
  ASSERT_TRUE(greeter.ok() && echo.ok());

  setBind("127.31.0.2");
  auto t = dialTCP("tcp4", "127.31.0.1:" + std::to_string(greeter.port()), std::chrono::seconds(2));
  ASSERT_TRUE(t.has_value()) << t.error().text();
  auto local = t->localAddr();
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(platform::ipText(local->first), "127.31.0.2");

  auto u = dialUDP("127.31.0.1", echo.port());
  ASSERT_TRUE(u.has_value()) << u.error().text();
  auto ulocal = u->localAddr();
  ASSERT_TRUE(ulocal.has_value());
  EXPECT_EQ(platform::ipText(ulocal->first), "127.31.0.2");
  setBind("");
}

TEST(Dial, Errors) {
  // Bound to an address this machine does not have: the socket cannot be
  // bound, so nothing is sent anywhere.
  setBind("192.0.2.77");
  // The bind fails before any packet is sent, and the error names the bind address.
  auto u = dialUDP("127.31.1.1", 9);
  ASSERT_FALSE(u.has_value());
  EXPECT_NE(u.error().text().find("bind 192.0.2.77"), std::string::npos) << u.error().text();
  auto t = dialTCP("tcp4", "127.31.1.1:9", std::chrono::seconds(1));
  ASSERT_FALSE(t.has_value());
  EXPECT_NE(t.error().text().find("bind 192.0.2.77"), std::string::npos) << t.error().text();
  // The bind is cleared first, so the errors below come from parsing the address, not from
  // binding.
  setBind("");

  // Port 70000 is above 65535. An IPv6 literal has no match under tcp4, and "udp" is not a network
  // dialTCP accepts.
  struct Case {
    const char* network;
    const char* addr;
    const char* want;
  } cases[] = {
      {"tcp4", "127.31.1.1", "missing port"},
      {"tcp4", "127.31.1.1:70000", "invalid port"},
      {"tcp4", "[::1]:9", "no suitable address"},
      {"udp", "127.31.1.1:9", "unknown network"},
  };
  for (const auto& c : cases) {
    auto r = dialTCP(c.network, c.addr, std::chrono::seconds(1));
    ASSERT_FALSE(r.has_value()) << c.addr;
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << c.addr << ": " << r.error().text();
  }
  // Nothing listens on port 9 at that address, so the connection is refused.
  auto refused = dialTCP("tcp4", "127.31.1.1:9", std::chrono::seconds(2));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text().find("refused"), std::string::npos) << refused.error().text();

  // dialUDP takes only an IPv4 literal. It rejects a name without looking it up, and rejects an
  // IPv6 literal.
  auto notIP = dialUDP("localhost", 9);
  ASSERT_FALSE(notIP.has_value());
  EXPECT_NE(notIP.error().text().find("not an IP address"), std::string::npos);
  auto v6 = dialUDP("::1", 9);
  ASSERT_FALSE(v6.has_value());
  EXPECT_NE(v6.error().text().find("not an IPv4 address"), std::string::npos);
}

TEST(LookupHost, LocalNames) {
  auto r = lookupHost("localhost");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_NE(std::find(r->begin(), r->end(), "127.0.0.1"), r->end());
  // A literal address comes back as the only entry.
  auto lit = lookupHost("127.31.2.3");
  ASSERT_TRUE(lit.has_value());
  EXPECT_EQ(*lit, std::vector<std::string>{"127.31.2.3"});
}

TEST(AdapterTable, LoopbackMapsToItsType) {
  auto table = platform::adapterAddrs();
  // The test expects the loopback adapter under the name "lo" and checks its type, state and first
  // address.
  auto lo = std::find_if(table.begin(), table.end(), [](const AdapterInfo& a) { return a.friendlyName == "lo"; });
  ASSERT_NE(lo, table.end());
  EXPECT_EQ(lo->ifType, platform::kIfTypeLoopback);
  EXPECT_EQ(lo->operStatus, platform::kOperUp);
  ASSERT_FALSE(lo->unicast.empty());
  EXPECT_EQ(platform::ipText(lo->unicast[0]), "127.0.0.1");
}

TEST(ListIfaces, RealTableHasNoLoopbackAndDefaultFirst) {
  auto list = listIfaces();
  bool seenNonDefault = false;
  for (const auto& i : list) {
    // rfind with position 0 tests for the prefix "127.".
    EXPECT_NE(i.IP.rfind("127.", 0), 0u) << Label(i);
    EXPECT_TRUE(i.Gateway || i.Default) << Label(i);
    if (!i.Default) seenNonDefault = true;
    if (seenNonDefault) {
      EXPECT_FALSE(i.Default) << Label(i);
    }
  }
  // The default source may be empty when there is no route. If it is not empty, it must parse.
  auto src = defaultSrcIP();
  if (!src.empty()) {
    EXPECT_TRUE(platform::parseIP(src).has_value()) << src;
  }
}

// ---- shared HTTP client ------------------------------------------------

class HttpTest : public ::testing::Test {
 protected:
  // /ok adds text after the JSON object, /big puts 2 MiB inside one string, and /who echoes the
  // caller's address.
  void SetUp() override {
    srv.srv.Get("/ok", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"ip":"203.0.113.5","name":"diag-1","udp_ports":[1,2]} trailing)", "application/json");
    });
    srv.srv.Get("/missing", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    srv.srv.Get("/big", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("{\"ip\":\"" + std::string(2 << 20, 'a') + "\"}", "application/json");
    });
    srv.srv.Get("/who", [](const httplib::Request& q, httplib::Response& r) {
      r.set_content("{\"ip\":\"" + q.remote_addr + "\"}", "application/json");
    });
    ASSERT_TRUE(srv.start());
  }
  // The bind set by a test is global, so it is cleared after each one.
  void TearDown() override { setBind(""); }
  testing::FakeHTTP srv{"127.31.3.1"};
};

struct helloLike {
  std::string IP;
  std::string Name;
  std::vector<int64_t> UDPPorts;
};
// If d.object returns false, no field is read.
void readJSON(const json::Value& v, helloLike& out, json::Decoder& d) {
  if (!d.object(v, "helloLike")) return;
  d.field(v, "ip", out.IP);
  d.field(v, "name", out.Name);
  d.field(v, "udp_ports", out.UDPPorts);
}

TEST_F(HttpTest, GetJSONOutcomes) {
  helloLike h;
  auto st = getJSON(srv.base() + "/ok", h);
  // The trailing text after the object does not fail the decode.
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(h.IP, "203.0.113.5");
  EXPECT_EQ(h.UDPPorts, (std::vector<int64_t>{1, 2}));

  helloLike m;
  auto nf = getJSON(srv.base() + "/missing", m);
  ASSERT_FALSE(nf.has_value());
  // A non-success status is returned as the exact text "HTTP 404". The body is not decoded.
  EXPECT_EQ(nf.error().text(), "HTTP 404");

  helloLike big;
  auto cut = getJSON(srv.base() + "/big", big);
  ASSERT_FALSE(cut.has_value());  // the 1 MiB cut leaves an unterminated string
  // A failed decode leaves the field empty rather than partly filled.
  EXPECT_EQ(big.IP, "");

  auto raw = httpGet(srv.base() + "/big", kJSONLimit);
  ASSERT_TRUE(raw.has_value());
  // The raw call returns exactly the limit and sets truncated, instead of failing.
  EXPECT_EQ(raw->body.size(), kJSONLimit);
  EXPECT_TRUE(raw->truncated);

  helloLike none;
  auto refused = getJSON("http://127.31.3.2:9/x", none);
  ASSERT_FALSE(refused.has_value());
  // The refused connection's error names the host.
  EXPECT_NE(refused.error().text().find("127.31.3.2"), std::string::npos) << refused.error().text();
}

TEST_F(HttpTest, BoundClientUsesTheBindAddress) {
  setBind("127.31.3.9");
  helloLike h;
  ASSERT_TRUE(getJSON(srv.base() + "/who", h).has_value());
  // The server sees the bound address as the remote address.
  EXPECT_EQ(h.IP, "127.31.3.9");
  setBind("192.0.2.77");  // gone from the machine: fails without sending
  auto st = getJSON(srv.base() + "/who", h);
  ASSERT_FALSE(st.has_value());
}

TEST_F(HttpTest, ProxyOnlyForTheInitialClient) {
  // A "proxy" that answers every request itself shows whether it was used.
  testing::FakeHTTP proxy("127.31.3.5");
  proxy.srv.Get(R"(.*)", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(R"({"ip":"via-proxy"})", "application/json");
  });
  ASSERT_TRUE(proxy.start());
  ::setenv("http_proxy", proxy.base().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  HttpClientConfig initial;  // as the process starts
  auto viaProxy = httpGetWith(initial, srv.base() + "/who", 4096);
  HttpClientConfig afterBind;
  afterBind.useEnvProxy = false;
  auto direct = httpGetWith(afterBind, srv.base() + "/who", 4096);
  ::unsetenv("http_proxy");
  // The assertions come after http_proxy is unset, so an ASSERT that returns early cannot leave
  // the proxy set for later tests.
  ASSERT_TRUE(viaProxy.has_value()) << viaProxy.error().text();
  EXPECT_NE(viaProxy->body.find("via-proxy"), std::string::npos);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->body.find("via-proxy"), std::string::npos);
}

}  // namespace
}  // namespace zv
