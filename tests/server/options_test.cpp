// Flag parsing and the per-run accounts of zavro-diagd, without sockets.
#include <gtest/gtest.h>

#include "proto/proto.h"
#include "server/accounts.h"
#include "server/options.h"

namespace zv::diagd {
namespace {

// With an empty argument list every field takes its default; the port lists must equal
// proto::UDPPorts() and proto::TCPPorts(), so changing the protocol's port lists changes the
// server's defaults with them.
TEST(Options, DefaultsServeTheProtocolPorts) {
  auto o = parseOptions({});
  ASSERT_TRUE(o.has_value()) << o.error().text();
  EXPECT_EQ(o->Bind, "0.0.0.0");
  EXPECT_EQ(o->APIPort, 8790);
  EXPECT_EQ(o->UDPPorts, proto::UDPPorts());
  EXPECT_EQ(o->TCPPorts, proto::TCPPorts());
  EXPECT_TRUE(o->Stream);
  EXPECT_TRUE(o->Peers.empty());
}

// Each row is an argument list and the exact error text parseOptions must give. Both the spaced
// form and the --flag=value form are covered. Port lists reject an empty item ("5000,,6000"), a
// port above 65535 and a descending range ("9-3"), always quoting the whole list.
TEST(Options, FlagsTable) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: parses
  } cases[] = {
      {{"--bind", "127.1.2.3", "--api-port", "9000", "--name", "msk"}, ""},
      {{"--api-port=9000"}, ""},
      {{"--udp-ports", "5000,6000-6002", "--tcp-ports", "7000"}, ""},
      {{"--bind", "localhost"}, "--bind: not an IPv4 address: \"localhost\""},
      {{"--api-port", "0"}, "--api-port: expected a whole number from 1 to 65535, got \"0\""},
      {{"--api-port", "12x"}, "--api-port: expected a whole number from 1 to 65535, got \"12x\""},
      {{"--api-port"}, "--api-port needs a value"},
      {{"--udp-ports", "5000,,6000"}, "--udp-ports: bad port \"\" in \"5000,,6000\""},
      {{"--udp-ports", "70000"}, "--udp-ports: bad port \"70000\" in \"70000\""},
      {{"--udp-ports", "9-3"}, "--udp-ports: bad port \"9-3\" in \"9-3\""},
      {{"--peer", "spb"}, "--peer: peer \"spb\": expected NAME=HOST:PORT"},
      {{"--peer", "spb=host"}, "--peer: peer \"spb=host\": expected HOST:PORT"},
      {{"--peer", "spb=host:0"}, "--peer: peer \"spb=host:0\": bad host or port"},
      {{"--no-stream=1"}, "--no-stream takes no value"},
      {{"--frobnicate"}, "unknown flag \"--frobnicate\" (see --help)"},
      {{"--stream-loss-pct", "101"}, "--stream-loss-pct: expected a whole number from 0 to 100, got \"101\""},
  };
  for (const auto& c : cases) {
    std::string joined;
    // joined is only a label for failure messages; the trailing space is harmless.
    for (const auto& a : c.args) joined += a + " ";
    auto o = parseOptions(c.args);
    if (c.err.empty()) {
      // gtest builds the streamed message only when the expectation fails, so o.error() is read
      // only when o really holds an error.
      EXPECT_TRUE(o.has_value()) << joined << ": " << o.error().text();
    } else {
      // ASSERT_FALSE returns from the whole test, so the first row that wrongly parses hides the
      // rows after it.
      ASSERT_FALSE(o.has_value()) << joined;
      EXPECT_EQ(o.error().text(), c.err) << joined;
    }
  }
}

// One long command line fills many fields at once; it checks where each flag's value lands and how
// ranges, repeated --peer flags and bracketed IPv6 hosts are split.
TEST(Options, ValuesLandInTheirFields) {
  auto o = parseOptions({"--udp-ports", "5000,6000-6002", "--no-stream", "--peer", "spb=10.0.0.5:8790", "--peer",
                         "v6=[::1]:8791", "--drop-replies", "6001", "--double-replies", "--max-streams", "3",
                         "--reply-delay", "40", "--reply-jitter", "20", "--stream-loss-from", "2", "--busy-for", "9",
                         "--hello-status", "503"});
  ASSERT_TRUE(o.has_value()) << o.error().text();
  // 5000, then the inclusive range 6000-6002 expanded in order: four ports.
  EXPECT_EQ(o->UDPPorts, (std::vector<int>{5000, 6000, 6001, 6002}));
  EXPECT_FALSE(o->Stream);
  ASSERT_EQ(o->Peers.size(), 2u);
  EXPECT_EQ(o->Peers[0].Name, "spb");
  EXPECT_EQ(o->Peers[0].Host, "10.0.0.5");
  EXPECT_EQ(o->Peers[0].APIPort, 8790);
  // The brackets around an IPv6 host are stripped, and Peers keeps the order of the --peer flags.
  EXPECT_EQ(o->Peers[1].Host, "::1");
  EXPECT_EQ(o->Peers[1].APIPort, 8791);
  EXPECT_EQ(o->Fault.DropRepliesOn, (std::set<int>{6001}));
  EXPECT_TRUE(o->Fault.DoubleReplies);
  EXPECT_EQ(o->MaxStreams, 3);
  EXPECT_EQ(o->Fault.ReplyDelayMs, 40);
  EXPECT_EQ(o->Fault.ReplyJitterMs, 20);
  EXPECT_EQ(o->Fault.StreamLossFrom, 2);
  // No --stream-loss-pct was passed, yet with --stream-loss-from set the percentage is 100.
  EXPECT_EQ(o->Fault.StreamLossPct, 100);
  EXPECT_EQ(o->Fault.BusyForSec, 9);
  EXPECT_EQ(o->Fault.HelloStatus, 503);
}

// Each check is a plain substring search of usage(), so it proves only that the flag's name
// appears, not that it is described.
TEST(Options, HelpNamesEveryFlag) {
  std::string u = usage();
  for (const char* f : {"--bind", "--api-port", "--name", "--udp-ports", "--tcp-ports", "--no-stream", "--peer",
                        "--max-streams", "--drop-replies", "--double-replies", "--max-echo-size", "--reply-delay",
                        "--reply-jitter", "--stream-loss-from", "--always-busy", "--busy-for", "--always-too-many",
                        "--bad-greeting", "--no-greeting", "--hello-status", "--seen-status", "--help"}) {
    EXPECT_NE(u.find(f), std::string::npos) << f;
  }
}

TEST(Accounts, CountsPerPortAndExpiresUnfetchedRunsOnce) {
  // From its use here: the first argument is the age at which a run expires, the second the most
  // runs held. t0 is an hour past a default time_point; every time is passed in explicitly, so no
  // real clock is read.
  Accounts a(std::chrono::seconds(60), 100);
  auto t0 = SteadyClock::time_point{} + std::chrono::hours(1);
  a.countUDP("run1", 48000, "127.0.0.1", t0);
  a.countUDP("run1", 48000, "127.0.0.1", t0);
  a.countTCP("run1", 47984, "127.0.0.1", t0);
  a.countUDP("run2", 3478, "127.0.0.2", t0);
  bool first = false;
  // seen returns the run's per-port counts and sets *first only on the first fetch; a null pointer
  // is accepted when the caller doesn't care.
  auto s = a.seen("run1", &first);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(first);
  EXPECT_EQ(s->UDP.at(48000), 2);
  EXPECT_EQ(s->TCP.at(47984), 1);
  a.seen("run1", &first);
  EXPECT_FALSE(first);  // logged once
  EXPECT_FALSE(a.seen("run3", nullptr).has_value());

  // At t0+59 s nothing is old enough and both runs stay; at t0+60 s both go, but expire returns
  // only the run that was never fetched.
  EXPECT_TRUE(a.expire(t0 + std::chrono::seconds(59)).empty());
  EXPECT_EQ(a.size(), 2u);
  auto gone = a.expire(t0 + std::chrono::seconds(60));
  ASSERT_EQ(gone.size(), 1u);  // run1 was fetched already, only run2 is reported
  EXPECT_EQ(gone[0].first, "run2");
  EXPECT_EQ(a.size(), 0u);
  // The summary of a run that expired unfetched says so in its text.
  EXPECT_NE(runSummary(gone[0].first, gone[0].second).find("seen never fetched"), std::string::npos);
}

// Capacity 3. id0, id1 and id2 are counted at t0, t0+1 s and t0+2 s; id0 is counted again at t0+10
// s, so id1 now has the oldest last count. Adding id3 at t0+11 s overflows the table and evicts
// id1, not id0.
TEST(Accounts, FullTableDropsTheOldestRun) {
  Accounts a(std::chrono::seconds(3600), 3);
  auto t0 = SteadyClock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) a.countUDP("id" + std::to_string(i), 1, "x", t0 + std::chrono::seconds(i));
  a.countUDP("id0", 1, "x", t0 + std::chrono::seconds(10));  // id1 is now the oldest
  a.countUDP("id3", 1, "x", t0 + std::chrono::seconds(11));
  EXPECT_EQ(a.size(), 3u);
  EXPECT_FALSE(a.seen("id1", nullptr).has_value());
  for (const char* id : {"id0", "id2", "id3"}) EXPECT_TRUE(a.seen(id, nullptr).has_value()) << id;
}

}  // namespace
}  // namespace zv::diagd
