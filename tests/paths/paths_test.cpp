// Port choice, the seen cross-check and the path run's seen hosts.
#include <gtest/gtest.h>

#include "client/paths/path_run.h"
#include "tests/probes/fake_peers.h"

namespace zv {
namespace {

// Each row lists the UDP ports a hello offers and the size and quality ports echoPorts must pick.
// Across the rows, 3478 is dropped first. An empty rest gives 47999 and 48000, and a single port
// serves both. Two ports give the first and second, and three or more give the second and third.
// For example, {1,3478,2,3} leaves {1,2,3} and yields 2 and 3.
TEST(EchoPorts, Choice) {
  struct Case {
    std::vector<int64_t> udp;
    int64_t size, quality;
  } cases[] = {
      {{3478, 47998, 47999, 48000, 48001}, 47999, 48000},
      {{3478, 48000}, 48000, 48000},
      {{3478}, 47999, 48000},
      {{}, 47999, 48000},
      {{5000, 6000}, 5000, 6000},
      {{7000}, 7000, 7000},
      {{1, 3478, 2, 3}, 2, 3},
  };
  for (const auto& c : cases) {
    auto p = echoPorts(c.udp);
    EXPECT_EQ(p.size, c.size) << ::testing::PrintToString(c.udp);
    EXPECT_EQ(p.quality, c.quality) << ::testing::PrintToString(c.udp);
  }
}

// A host holding a colon is taken as an IPv6 literal and bracketed, so the port after it can still
// be told apart.
TEST(SeenURL, BracketsForColons) {
  EXPECT_EQ(seenURL("diag.example", 8790, "abcdefghijkm"), "http://diag.example:8790/api/v1/seen/abcdefghijkm");
  EXPECT_EQ(seenURL("::1", 8790, "x"), "http://[::1]:8790/api/v1/seen/x");
}

// UDP entries take their count from the answer's udp map, keyed by the port as a string. TCP
// entries count as seen only when their count is above zero. Ports the answer omits, 47999 and
// 48010 here, end up as 0 or false, and the unknown extra key does not make decoding fail.
TEST(ApplySeen, PartialAndZeroCounts) {
  seenResp seen;
  ASSERT_TRUE(json::decode(R"({"udp":{"48000":{"count":7},"3478":{"count":0}},
                               "tcp":{"47984":{"count":0},"47989":{"count":2}},"extra":1})",
                           seen)
                  .has_value());
  PathResult r;
  for (int64_t port : {3478, 47999, 48000}) {
    UDPResult u;
    u.Port = port;
    r.UDP.push_back(u);
  }
  for (int64_t port : {47984, 47989, 48010}) {
    TCPResult t;
    t.Port = port;
    r.TCP.push_back(t);
  }
  r.UDP[1].ServerSeen = 5;  // stale value is overwritten
  applySeen(seen, r);
  EXPECT_EQ(r.UDP[0].ServerSeen, 0);
  EXPECT_EQ(r.UDP[1].ServerSeen, 0);
  EXPECT_EQ(r.UDP[2].ServerSeen, 7);
  EXPECT_FALSE(r.TCP[0].ServerSeen);
  EXPECT_TRUE(r.TCP[1].ServerSeen);
  EXPECT_FALSE(r.TCP[2].ServerSeen);
}

// Decoding fails on a wrong type at any depth, or on text that is not JSON. An empty udp map and
// differently cased keys are accepted.
TEST(SeenResp, BadAnswersAreErrors) {
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {R"({"udp":{}})", true},
      {R"({"udp":{"1":{"count":"x"}}})", false},
      {R"({"udp":[1,2]})", false},
      {R"(not json)", false},
      {R"({"UDP":{"5":{"Count":3}}})", true},
  };
  for (const auto& c : cases) {
    seenResp s;
    EXPECT_EQ(json::decode(c.body, s).has_value(), c.ok) << c.body;
  }
}

// Unknown keys are skipped, an empty port list decodes to an empty vector, and nested peer objects
// fill Host and APIPort.
TEST(HelloResp, Decoding) {
  helloResp h;
  ASSERT_TRUE(json::decode(R"({"ip":"203.0.113.9","name":"msk-1","udp_ports":[],"tcp_ports":[1,2],
      "stream":true,"peers":[{"name":"СПб","host":"spb.example","api_port":8790}],"unknown":{}})",
                           h)
                  .has_value());
  EXPECT_EQ(h.IP, "203.0.113.9");
  EXPECT_TRUE(h.UDPPorts.empty());
  EXPECT_EQ(h.TCPPorts, (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(h.Stream);
  ASSERT_EQ(h.Peers.size(), 1u);
  EXPECT_EQ(h.Peers[0].Host, "spb.example");
  EXPECT_EQ(h.Peers[0].APIPort, 8790);
}

// The path run against peers on one loopback address: the seen hosts are
// tried in order and the first that answers counts.
TEST(RunPath, SeenHostsInOrderAndProgressTexts) {
  const std::string ip = "127.33.0.1";
  testing::FakeUDPEcho udp(ip);
  testing::FakeGreeter tcp(ip, "ZVDP OK\n");
  ASSERT_TRUE(udp.ok() && tcp.ok());
  // The first seen host answers 404, the second gives the account.
  testing::FakeHTTP bad("127.33.0.2", 0);
  bad.srv.Get(R"(/api/v1/seen/.*)", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  ASSERT_TRUE(bad.start());
  // Both seen servers use one port number on different addresses, because runPath takes a single
  // seen port for all its seen hosts. bad is listed first so that the move to the next host is
  // exercised.
  testing::FakeHTTP good("127.33.0.3", bad.port());
  std::string askedPath;
  // Counts are keyed by the fake servers' real ports, which are known only after they bind.
  good.srv.Get(R"(/api/v1/seen/.*)", [&](const httplib::Request& q, httplib::Response& r) {
    askedPath = q.path;
    r.set_content("{\"udp\":{\"" + std::to_string(udp.port()) + "\":{\"count\":4}},\"tcp\":{\"" +
                      std::to_string(tcp.port()) + "\":{\"count\":1}}}",
                  "application/json");
  });
  ASSERT_TRUE(good.start());

  std::vector<std::string> texts;
  // The fifth argument is false, so no stream step runs: no such progress text appears and
  // r.Stream stays empty. Every progress text starts with the label.
  auto r = runPath("Сервер «X»: ", ip, {"127.33.0.2", "127.33.0.3"}, bad.port(), false, {udp.port()}, {tcp.port()},
                   "abcdefghijkm", [&](const std::string& t) { texts.push_back(t); });
  EXPECT_EQ(texts, (std::vector<std::string>{"Сервер «X»: TCP: порты стриминга", "Сервер «X»: UDP: порты стриминга",
                                             "Сервер «X»: UDP: размер пакетов и стабильность",
                                             "Сервер «X»: Что дошло до сервера"}));
  EXPECT_TRUE(r.SeenFetched);
  EXPECT_EQ(askedPath, "/api/v1/seen/abcdefghijkm");
  ASSERT_EQ(r.TCP.size(), 1u);
  EXPECT_TRUE(r.TCP[0].OK);
  EXPECT_TRUE(r.TCP[0].ServerSeen);
  ASSERT_EQ(r.UDP.size(), 1u);
  EXPECT_EQ(r.UDP[0].Recv, 4);
  EXPECT_EQ(r.UDP[0].ServerSeen, 4);
  // One port left: sizes and quality both go to it.
  ASSERT_EQ(r.Sizes.size(), 4u);
  for (const auto& s : r.Sizes) EXPECT_TRUE(s.OK) << s.Size;
  EXPECT_EQ(r.LossPct, 0);
  EXPECT_GT(r.AvgRTTms, 0);
  EXPECT_FALSE(r.Stream.has_value());
  // All UDP traffic lands on the one echo port, so the three runs together account for all 116
  // requests.
  EXPECT_EQ(udp.requests(), 4 + 12 + 100);
}

TEST(RunPath, NoSeenHostAnswers) {
  const std::string ip = "127.33.1.1";
  testing::FakeUDPEcho udp(ip);
  ASSERT_TRUE(udp.ok());
  // Port 9 gets no answer here, so the seen fetch and the TCP probe both fail while the UDP probe
  // still gets its echoes. A null progress callback is accepted.
  auto r = runPath("", ip, {"127.33.1.2"}, 9, false, {udp.port()}, {9}, "abcdefghijkm", nullptr);
  EXPECT_FALSE(r.SeenFetched);
  ASSERT_EQ(r.UDP.size(), 1u);
  EXPECT_EQ(r.UDP[0].Recv, 4);
  EXPECT_EQ(r.UDP[0].ServerSeen, 0);
  ASSERT_EQ(r.TCP.size(), 1u);
  EXPECT_FALSE(r.TCP[0].OK);
  EXPECT_FALSE(r.TCP[0].ServerSeen);
  // A failed TCP probe still leaves an entry, so the list is present rather than null.
  EXPECT_FALSE(r.TCP.isNull());
}

// A quality port beyond 65535 from a hello is not wrapped into a real
// port: the size and quality runs fail and record it.
TEST(RunPath, OutOfRangeEchoPort) {
  const std::string ip = "127.33.2.1";
  testing::FakeUDPEcho udp(ip);
  ASSERT_TRUE(udp.ok());
  // Adding 2^32 keeps the low 16 bits equal to the echo port, so any narrowing cast would reach
  // the live fake. Zero requests shows that nothing was sent.
  const int64_t wrapped = (int64_t{1} << 32) + udp.port();
  auto r = runPath("", ip, {}, 9, false, {wrapped}, {}, "abcdefghijkm", nullptr);
  ASSERT_EQ(r.Sizes.size(), 4u);
  for (const auto& s : r.Sizes) EXPECT_FALSE(s.OK) << s.Size;
  EXPECT_EQ(r.LossPct, 100);
  EXPECT_EQ(udp.requests(), 0);
}

}  // namespace
}  // namespace zv
