// Echo probes against small misbehaving peers on loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "client/netbind/netbind.h"
#include "client/probes/probes.h"
#include "tests/probes/fake_peers.h"

namespace zv {
namespace {

using testing::FakeGreeter;
using testing::FakeUDPEcho;
using Clock = std::chrono::steady_clock;
// Every test uses this run ID; the fake echo peer copies each request's TestID into its reply, so
// only replies the peer alters fail to match it.
constexpr const char* kID = "abcdefghijkm";

// Elapsed wall time on the steady clock, so the timing bounds below are not thrown off by clock
// changes.
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST(QualityFrom, Figures) {
  struct Case {
    const char* name;
    int64_t sent, recv;
    std::vector<double> rtts;
    double loss, jitter, mean;
  } cases[] = {
      {"nothing sent", 0, 0, {}, 100, 0, 0},
      {"97 of 100", 100, 97, {10, 12, 11}, 3, 1.5, 11},
      {"one reply", 10, 1, {7.77}, 90, 0, 7.7},
      {"mean is cut, not rounded", 2, 2, {1.26, 1.27}, 0, 0.01, 1.2},
      {"none came back", 100, 0, {}, 100, 0, 0},
      {"loss not rounded", 3, 2, {5, 5}, 100.0 / 3, 0, 5},
  };
  for (const auto& c : cases) {
    udpOutcome o;
    o.sent = c.sent;
    o.recv = c.recv;
    o.rttsMs = c.rtts;
    // Only sent, recv and rttsMs are filled in, so the figures depend on these three fields alone.
    auto q = qualityFrom(o);
    EXPECT_DOUBLE_EQ(q.LossPct, c.loss) << c.name;
    EXPECT_NEAR(q.JitterMs, c.jitter, 1e-9) << c.name;
    EXPECT_DOUBLE_EQ(q.AvgRTTms, c.mean) << c.name;
  }
}

// Each case starts a fresh peer and sends four requests. A reply counts only if it parses as a
// reply of at least 32 bytes, carries the run ID and a sent sequence number, and has not been
// counted already.
TEST(UdpExchange, CountsDistinctMatchingRepliesOnly) {
  struct Case {
    const char* name;
    FakeUDPEcho::Answer answer;
    int64_t wantRecv;
  } cases[] = {
      {"correct", FakeUDPEcho::correct, 4},
      {"every reply twice",
       [](const proto::Packet& q, const sockaddr_in& f) {
         auto r = FakeUDPEcho::correct(q, f);
         // Sends the same correct reply twice; the duplicate must not raise recv above 4.
         r.push_back(r[0]);
         return r;
       },
       4},
      {"foreign test ID",
       [](const proto::Packet& q, const sockaddr_in& f) {
         proto::Packet other = q;
         other.TestID = "zzzzzzzzzzzz";
         return FakeUDPEcho::correct(other, f);
       },
       0},
      {"sequence out of range",
       [](const proto::Packet& q, const sockaddr_in& f) {
         proto::Packet other = q;
         // Moves the sequence number outside the range of the four requests sent.
         other.Seq = q.Seq + 4;
         return FakeUDPEcho::correct(other, f);
       },
       0},
      {"wrong kind and garbage",
       [](const proto::Packet& q, const sockaddr_in&) {
         // An echo-kind packet, three bytes that are not a packet, and a busy packet: none of them
         // is a reply, so nothing counts.
         return std::vector<proto::Bytes>{proto::BuildEcho(q.TestID, q.Seq, 32), proto::Bytes{1, 2, 3},
                                          proto::BuildBusy(q.TestID, 1)};
       },
       0},
      {"short reply",
       [](const proto::Packet& q, const sockaddr_in& f) {
         auto r = FakeUDPEcho::correct(q, f);
         // 31 bytes is one short of a reply with address and port, which Parse rejects as a short
         // reply.
         r[0].resize(31);
         return r;
       },
       0},
  };
  for (const auto& c : cases) {
    // On Linux the whole 127/8 range is loopback, so each test binds its own 127.32.x.1 address
    // and cannot collide with the others.
    FakeUDPEcho srv("127.32.0.1", c.answer);
    ASSERT_TRUE(srv.ok());
    auto t0 = Clock::now();
    auto o = udpExchange("127.32.0.1", srv.port(), kID, 4, 120, std::chrono::milliseconds(10),
                         std::chrono::milliseconds(400));
    EXPECT_EQ(o.sent, 4) << c.name;
    EXPECT_EQ(o.recv, c.wantRecv) << c.name;
    EXPECT_EQ(static_cast<int64_t>(o.rttsMs.size()), c.wantRecv) << c.name;
    EXPECT_FALSE(o.err.has_value()) << c.name;
    EXPECT_EQ(o.seenIP, c.wantRecv ? "127.0.0.1" : "") << c.name;
    // The peer counts every parsed echo request, answered or not, so all four must arrive whatever
    // the case.
    EXPECT_EQ(srv.requests(), 4) << c.name;
    EXPECT_LT(secondsSince(t0), 3.0) << c.name;
  }
}

// setBind is process-wide, so it is reset right after the exchange to keep later tests unbound.
TEST(UdpExchange, EchoSizeAndSourceAddress) {
  FakeUDPEcho srv("127.32.1.1");
  ASSERT_TRUE(srv.ok());
  setBind("127.32.1.7");
  auto o = udpExchange("127.32.1.1", srv.port(), kID, 3, 20, std::chrono::milliseconds(5),
                       std::chrono::milliseconds(500));
  setBind("");
  EXPECT_EQ(o.recv, 3);
  // The reply carries the peer's view of the source, so a client bound to .7 must see .7 come back
  // in the reply.
  EXPECT_EQ(o.seenIP, "127.32.1.7");
  for (const auto& s : srv.sources()) EXPECT_EQ(s, "127.32.1.7");
}

// A peer that never answers: testUDP still reports four sent, zero received and no error, since
// silence is not a failure. The elapsed time, between 1 and 3 s, shows one wait for replies of
// over a second.
TEST(UdpExchange, SilentPortEndsAfterOneReplyLimit) {
  FakeUDPEcho srv("127.32.2.1", [](const proto::Packet&, const sockaddr_in&) { return std::vector<proto::Bytes>{}; });
  ASSERT_TRUE(srv.ok());
  auto t0 = Clock::now();
  auto res = testUDP("127.32.2.1", {srv.port()}, kID);
  double took = secondsSince(t0);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0].Sent, 4);
  EXPECT_EQ(res[0].Recv, 0);
  EXPECT_EQ(res[0].RTTms, 0);
  EXPECT_EQ(res[0].Error, "");
  EXPECT_GT(took, 1.0);
  EXPECT_LT(took, 3.0);
}

TEST(UdpExchange, SocketErrorIsRecorded) {
  setBind("192.0.2.77");
  auto res = testUDP("127.32.3.1", {9, 10}, kID);
  auto q = testQuality("127.32.3.1", 9, kID);
  setBind("");
  ASSERT_EQ(res.size(), 2u);
  for (const auto& r : res) {
    EXPECT_EQ(r.Sent, 0);
    EXPECT_NE(r.Error.find("bind 192.0.2.77"), std::string::npos) << r.Error;
    EXPECT_LE(r.Error.size(), 160u);
  }
  EXPECT_EQ(res[1].Port, 10);
  EXPECT_EQ(q.LossPct, 100);
}

TEST(TestUDP, ManyPortsOverlap) {
  // Eight silent ports take about one reply limit together, not eight.
  std::vector<std::unique_ptr<FakeUDPEcho>> silent;
  std::vector<int64_t> ports;
  for (int i = 0; i < 8; ++i) {
    // Each silent peer binds port 0 on the same address, so the eight get distinct ports.
    silent.push_back(std::make_unique<FakeUDPEcho>(
        "127.32.4.1", [](const proto::Packet&, const sockaddr_in&) { return std::vector<proto::Bytes>{}; }));
    ports.push_back(silent.back()->port());
  }
  // Replies held back 2 ms so the mean, cut to 0.1 ms, is above zero.
  FakeUDPEcho good("127.32.4.1", [](const proto::Packet& q, const sockaddr_in& f) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return FakeUDPEcho::correct(q, f);
  });
  ports.push_back(good.port());
  auto t0 = Clock::now();
  auto res = testUDP("127.32.4.1", ports, kID);
  EXPECT_LT(secondsSince(t0), 4.0);
  ASSERT_EQ(res.size(), ports.size());
  // Results come back in the order of the port list, even though the ports are probed
  // concurrently.
  for (size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(res[i].Port, ports[i]);
  EXPECT_EQ(res.back().Recv, 4);
  EXPECT_GE(res.back().RTTms, 2.0);
  EXPECT_EQ(res.back().MappedIP, "127.0.0.1");
}

// A hello may list far more ports than any real server; they are probed in
// bounded parallel tasks, every entry is filled in list order, and ports
// out of range are recorded rather than wrapped into some other port.
TEST(TestUDP, HugeAndInvalidPortLists) {
  std::vector<int64_t> ports;
  for (int i = 0; i < 300; ++i) ports.push_back(40000 + i);  // nothing listens: refused at once
  ports.push_back(-1);
  // Cut to 32 or to 16 bits, this value would become 47998, which is a real default UDP port, so
  // it must instead be reported as invalid.
  ports.push_back((int64_t{1} << 32) + 47998);
  auto t0 = Clock::now();
  auto udp = testUDP("127.32.8.1", ports, kID);
  auto tcp = testTCP("127.32.8.1", ports, kID);
  // A generous limit; 302 entries that are refused or invalid must not add up to a long run.
  EXPECT_LT(secondsSince(t0), 60.0);
  ASSERT_EQ(udp.size(), ports.size());
  ASSERT_EQ(tcp.size(), ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(udp[i].Port, ports[i]);
    EXPECT_EQ(tcp[i].Port, ports[i]);
    EXPECT_FALSE(tcp[i].OK);
    EXPECT_FALSE(tcp[i].Error.empty()) << ports[i];
  }
  // Port -1 is rejected before anything is sent, and its message names the port as given.
  EXPECT_EQ(udp[300].Error, "invalid port -1");
  EXPECT_EQ(udp[301].Sent, 0);
  EXPECT_EQ(udp[301].Error, "invalid port " + std::to_string(ports[301]));
  EXPECT_EQ(tcp[301].Error, "invalid port " + std::to_string(ports[301]));
}

TEST(TestSizes, FourSizesInOrderLargeOnesLost) {
  FakeUDPEcho srv("127.32.5.1");
  ASSERT_TRUE(srv.ok());
  // Requests larger than 1300 bytes are counted but left unanswered. So 576 and 1200 get through,
  // while 1400 and 1472 are lost.
  srv.maxSize = 1300;
  auto res = testSizes("127.32.5.1", srv.port(), kID);
  ASSERT_EQ(res.size(), 4u);
  const int64_t want[] = {576, 1200, 1400, 1472};
  const bool wantOK[] = {true, true, false, false};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(res[i].Size, want[i]);
    EXPECT_EQ(res[i].OK, wantOK[i]) << want[i];
  }
  // 12 requests over four sizes means each size is tried three times. Dropped requests are counted
  // too, because the peer counts before it checks the size.
  EXPECT_EQ(srv.requests(), 12);
}

// The server's first line must begin with the exact bytes "ZVDP OK". Any other line, or a
// connection closed before a line arrives, fails with the no-reply prefix and an RTT of 0.
TEST(TestTCP, GreetingRule) {
  struct Case {
    const char* name;
    std::string greeting;
    bool closeAtOnce;
    bool ok;
    const char* errPrefix;
  } cases[] = {
      {"plain", "ZVDP OK\n", false, true, ""},
      {"more text after OK", "ZVDP OK diag-1 ready\n", false, true, ""},
      {"other word", "ZVDP NO\n", false, false, "нет ответа сервера: "},
      {"magic only", "ZVDP\n", false, false, "нет ответа сервера: "},
      {"closed at once", "", true, false, "нет ответа сервера: "},
  };
  for (const auto& c : cases) {
    FakeGreeter g("127.32.6.1", c.greeting, c.closeAtOnce);
    ASSERT_TRUE(g.ok());
    auto res = testTCP("127.32.6.1", {g.port()}, kID);
    ASSERT_EQ(res.size(), 1u) << c.name;
    EXPECT_EQ(res[0].Port, g.port()) << c.name;
    EXPECT_EQ(res[0].OK, c.ok) << c.name;
    if (c.ok) {
      // A successful greeting records a positive RTT and the client's own line, which must be
      // exactly ClientGreeting(kID).
      EXPECT_GT(res[0].RTTms, 0) << c.name;
      EXPECT_EQ(res[0].Error, "") << c.name;
      auto lines = g.clientLines();
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_EQ(lines[0], std::string("ZVDP ") + kID + "\n") << c.name;
    } else {
      EXPECT_EQ(res[0].RTTms, 0) << c.name;
      // rfind with position 0 only matches at the start, so this checks that Error begins with the
      // prefix.
      EXPECT_EQ(res[0].Error.rfind(c.errPrefix, 0), 0u) << c.name << ": " << res[0].Error;
    }
  }
  // A wrong line says nothing more; a read failure names it.
  FakeGreeter wrong("127.32.6.1", "HELLO\n");
  EXPECT_EQ(testTCP("127.32.6.1", {wrong.port()}, kID)[0].Error, "нет ответа сервера: ");
  FakeGreeter closed("127.32.6.1", "", true);
  // A peer that closes at once makes the read end with EOF, and that reason is appended after the
  // prefix.
  EXPECT_EQ(testTCP("127.32.6.1", {closed.port()}, kID)[0].Error, "нет ответа сервера: EOF");
}

// The silent greeter accepts but sends nothing, so the client's read times out. Port 9 is refused
// at once. Since all ports are probed together, the whole run takes about one 4 s greeting limit.
TEST(TestTCP, SilentServerTimesOutAndRefusedPortFails) {
  FakeGreeter silent("127.32.7.1", "");
  FakeGreeter good("127.32.7.1", "ZVDP OK\n");
  ASSERT_TRUE(silent.ok() && good.ok());
  auto t0 = Clock::now();
  auto res = testTCP("127.32.7.1", {silent.port(), 9, good.port()}, kID);
  double took = secondsSince(t0);
  ASSERT_EQ(res.size(), 3u);
  EXPECT_FALSE(res[0].OK);
  EXPECT_NE(res[0].Error.find("нет ответа сервера: read: i/o timeout"), std::string::npos) << res[0].Error;
  EXPECT_FALSE(res[1].OK);
  EXPECT_EQ(res[1].Port, 9);
  EXPECT_NE(res[1].Error.find("refused"), std::string::npos) << res[1].Error;
  EXPECT_TRUE(res[2].OK);
  EXPECT_GT(took, 3.5);  // the 4 s greeting limit, all ports at once
  EXPECT_LT(took, 7.0);
}

}  // namespace
}  // namespace zv
