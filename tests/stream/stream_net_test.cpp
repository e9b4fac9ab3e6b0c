// testStream over real sockets on loopback: against zavro-diagd with its
// fault switches, and against a scripted server for what no honest server
// does on purpose (duplicates, reordering, an early finish, short data).
//
// Sections: scripted server; cases against zavro-diagd; scripted cases.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "client/probes/stream_test.h"
#include "tests/stream/scripted_server.h"
#include "client/report/json_writer.h"
#include "client/report/report_json.h"
#include "tests/support/diagd/diagd_process.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using teststream::Item;
using teststream::Script;
using teststream::ScriptedServer;

const std::string kID = "abcdefghijkm";

struct StreamRun {
  StreamResult r;
  double seconds = 0;
  std::vector<std::string> progress;
};

StreamRun runStream(const std::string& addr, int port, uint32_t kbps, uint32_t durMs, uint16_t size, uint8_t steps) {
  StreamRun out;
  const auto t0 = Clock::now();
  out.r = testStream(addr, port, kID, kbps, durMs, size, steps, [&](const std::string& s) { out.progress.push_back(s); });
  out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return out;
}

std::string resultJSON(const StreamResult& r) {
  json::Writer w(false);
  writeJSON(w, r);
  return w.take();
}

// ---- cases against zavro-diagd ---------------------------------------------

struct DiagdCase {
  const char* name;
  std::vector<std::string> flags;
  uint32_t kbps, durMs;
  uint8_t steps;
  std::function<void(const StreamRun&)> check;
  // A clean loopback path loses nothing unless the machine starves the
  // receiver (this one is shared by many builds): a stopped clean run is
  // tried once more before it counts as a failure.
  bool retryIfStopped = false;
};

void PrintTo(const DiagdCase& c, std::ostream* os) { *os << c.name; }

class StreamAgainstDiagd : public ::testing::TestWithParam<DiagdCase> {};

TEST_P(StreamAgainstDiagd, Outcome) {
  const DiagdCase& c = GetParam();
  std::vector<std::string> flags = {"--udp-ports", "48000", "--tcp-ports", "47984"};
  flags.insert(flags.end(), c.flags.begin(), c.flags.end());
  auto d = test::DiagdProcess::start(test::uniqueLoopback(), flags);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  StreamRun run = runStream(d->addr(), 48000, c.kbps, c.durMs, 1392, c.steps);
  if (c.retryIfStopped && run.r.Stopped) {
    std::printf("stopped on a clean path (busy machine?), trying again: %s\n", resultJSON(run.r).c_str());
    run = runStream(d->addr(), 48000, c.kbps, c.durMs, 1392, c.steps);
  }
  EXPECT_EQ(run.r.Kbps, c.kbps);
  EXPECT_EQ(run.r.Port, 48000);
  SCOPED_TRACE("server log: " + d->log());
  SCOPED_TRACE("result: " + resultJSON(run.r));
  c.check(run);
}

const DiagdCase kDiagdCases[] = {
    {"clean_to_50_mbit", {}, 50000, 6000, 5,
     [](const StreamRun& run) {
       const StreamResult& r = run.r;
       EXPECT_EQ(r.Error, "");
       ASSERT_EQ(r.Steps.size(), 5u);
       for (size_t i = 0; i < 5; ++i) {
         EXPECT_EQ(r.Steps[i].Kbps, 10000 * static_cast<int64_t>(i + 1)) << "step " << i;
         EXPECT_LT(r.Steps[i].LossPct, 2) << "step " << i;
         EXPECT_GT(r.Steps[i].Sent, 0) << "step " << i;
       }
       EXPECT_FALSE(r.Stopped);
       EXPECT_EQ(r.MaxOKKbps, 50000);
       // The top step's received rate is about what was asked.
       EXPECT_GT(r.Mbps, 40);
       EXPECT_LT(r.Mbps, 60);
       // Only the admission packet is never counted.
       EXPECT_GE(r.Recv, r.Sent - 1);
       EXPECT_GT(r.Sent, 15000);
       EXPECT_EQ(r.Reordered, 0);
       EXPECT_LT(run.seconds, 12);
     },
     true},
    {"loss_from_step_2", {"--stream-loss-from", "2", "--stream-loss-pct", "30"}, 50000, 6000, 5,
     [](const StreamRun& run) {
       const StreamResult& r = run.r;
       EXPECT_EQ(r.Error, "");
       EXPECT_TRUE(r.Stopped);
       EXPECT_EQ(r.MaxOKKbps, 20000);
       ASSERT_GE(r.Steps.size(), 3u);
       EXPECT_GE(r.Steps[2].LossPct, 2);
       EXPECT_LT(r.LossPct, 2);  // the figures of the last good step
       EXPECT_LT(run.seconds, 12);
     }},
    {"busy_then_admitted", {"--busy-for", "8"}, 10000, 1000, 2,
     [](const StreamRun& run) {
       EXPECT_EQ(run.r.Error, "");
       EXPECT_GE(run.r.QueueWaitSec, 3);
       ASSERT_FALSE(run.progress.empty());
       EXPECT_EQ(run.progress.front(), "Сервер проверки занят другими игроками, ждём очереди (0 с)");
       EXPECT_EQ(run.progress.back(),
                 "Сервер проверки занят другими игроками, ждём очереди (" + std::to_string(run.r.QueueWaitSec) + " с)");
       EXPECT_GT(run.r.Recv, 0);
     }},
    {"too_many_checks", {"--always-too-many"}, 10000, 1000, 2,
     [](const StreamRun& run) {
       EXPECT_EQ(run.r.Error, stream::kErrTooMany);
       EXPECT_EQ(run.r.QueueWaitSec, 0);
       EXPECT_TRUE(run.progress.empty());
       EXPECT_LT(run.seconds, 3);
     }},
    {"short_cookie", {"--short-cookie"}, 10000, 1000, 2,
     [](const StreamRun& run) {
       EXPECT_EQ(run.r.Error, stream::kErrNoCookie);
       EXPECT_TRUE(run.r.Steps.empty());
     }},
    {"hello_unanswered", {"--ignore-hello"}, 10000, 1000, 2,
     [](const StreamRun& run) {
       EXPECT_EQ(run.r.Error, stream::kErrNoCookie);
       EXPECT_GT(run.seconds, 1.5);  // three 700 ms windows
       EXPECT_LT(run.seconds, 5);
     }},
    {"start_unanswered", {"--ignore-start"}, 10000, 1000, 2,
     [](const StreamRun& run) {
       EXPECT_EQ(run.r.Error, stream::kErrNoStream);
       EXPECT_DOUBLE_EQ(run.r.LossPct, 100);
       EXPECT_GT(run.seconds, 5);
       EXPECT_LT(run.seconds, 10);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, StreamAgainstDiagd, ::testing::ValuesIn(kDiagdCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamSetup, SocketErrorsAreRecorded) {
  struct Case {
    const char* addr;
  } cases[] = {{"no-such-host.invalid"}, {""}, {"::1"}};
  for (const auto& c : cases) {
    StreamResult r = testStream(c.addr, 48000, kID, 50000, 6000, 1392, 5);
    EXPECT_NE(r.Error, "") << c.addr;
    EXPECT_EQ(r.Kbps, 50000) << c.addr;
    EXPECT_EQ(r.Port, 48000) << c.addr;
    EXPECT_TRUE(r.Steps.empty()) << c.addr;
  }
}

TEST(StreamSetup, NobodyListeningIsNoCookie) {
  // A loopback address with nothing on the port: the hellos go unanswered.
  StreamRun run = runStream(test::uniqueLoopback(), 48000, 10000, 1000, 1392, 2);
  EXPECT_EQ(run.r.Error, stream::kErrNoCookie);
  EXPECT_LT(run.seconds, 5);
}

// ---- scripted cases --------------------------------------------------------

// Small streams: 1000 kbit/s over 1 s in 2 steps of 200-byte packets.
// expected(0) = 500 x 1000 x 0.125 x 0.5 / 200 = 156.25, expected(1) 312.5.
StreamRun runScripted(ScriptedServer& s, const std::string& addr) { return runStream(addr, s.port(), 1000, 1000, 200, 2); }

TEST(StreamScripted, DuplicatesAreCountedOnce) {
  Script sc;
  sc.size = 200;
  for (uint32_t i = 1; i <= 156; ++i) {
    sc.items.push_back({Item::Data, i, 0, {}, {}});
    sc.items.push_back({Item::Data, i, 0, {}, {}});
  }
  sc.finish(157, {157});
  const std::string addr = test::uniqueLoopback();
  ScriptedServer srv(addr, sc);
  StreamRun run = runScripted(srv, addr);
  EXPECT_EQ(run.r.Error, "");
  EXPECT_EQ(run.r.Recv, 156);
  EXPECT_EQ(run.r.Sent, 157);
  EXPECT_EQ(run.r.Reordered, 0);
  ASSERT_EQ(run.r.Steps.size(), 1u);
  EXPECT_DOUBLE_EQ(run.r.Steps[0].LossPct, 0.6);  // 1 of 157: the admission packet
}

TEST(StreamScripted, ReorderingIsCounted) {
  Script sc;
  sc.size = 200;
  // Pairs swapped: 2,1,4,3,...,156,155.
  for (uint32_t i = 1; i + 1 <= 156; i += 2) {
    sc.items.push_back({Item::Data, i + 1, 0, {}, {}});
    sc.items.push_back({Item::Data, i, 0, {}, {}});
  }
  sc.finish(157, {157});
  const std::string addr = test::uniqueLoopback();
  ScriptedServer srv(addr, sc);
  StreamRun run = runScripted(srv, addr);
  EXPECT_EQ(run.r.Recv, 156);
  EXPECT_EQ(run.r.Reordered, 78);
}

TEST(StreamScripted, FinishEndsReceptionAtOnceOrShortensTheWait) {
  struct Case {
    const char* name;
    bool early;        // finish before the last packets
    uint32_t total;    // the finish's total
    std::chrono::milliseconds straggle;  // pause before 10 more packets
  } cases[] = {
      // The finish's total is already counted: reception ends there, so
      // stragglers even 200 ms later are not read.
      {"finish after all", false, 100, 200ms},
      // The finish comes first (and its total, counting the admission
      // packet, is never reached): the reads after it wait 300 ms, not
      // 1.5 s, so the packets right after it count and those 1.2 s later
      // do not.
      {"finish early", true, 101, 1200ms},
  };
  for (const auto& c : cases) {
    Script sc;
    sc.size = 200;
    if (c.early) {
      sc.data(1, 51, 0);
      sc.finish(c.total, {c.total});
      sc.data(51, 101, 0);
    } else {
      sc.data(1, 101, 0);
      sc.finish(c.total, {c.total});
    }
    sc.pause(c.straggle);
    sc.data(101, 111, 0);
    const std::string addr = test::uniqueLoopback();
    ScriptedServer srv(addr, sc);
    StreamRun run = runScripted(srv, addr);
    EXPECT_EQ(run.r.Recv, 100) << c.name;
    EXPECT_EQ(run.r.Sent, c.total) << c.name;
    EXPECT_LT(run.seconds, 3) << c.name;
  }
}

TEST(StreamScripted, StopIsSentThreeTimesAndKeepalivesCount) {
  Script sc;
  sc.size = 200;
  sc.data(1, 60, 0, 10, 50ms);     // step 0 far below 0.95 x 156.25, over ~0.3 s
  sc.data(200, 260, 1, 10, 50ms);  // the first of these triggers the stop
  sc.pause(300ms);
  const std::string addr = test::uniqueLoopback();
  ScriptedServer srv(addr, sc);
  StreamRun run = runScripted(srv, addr);
  EXPECT_TRUE(run.r.Stopped);
  EXPECT_EQ(srv.stops(), 3);
  EXPECT_EQ(run.r.MaxOKKbps, 0);
  ASSERT_EQ(run.r.Steps.size(), 2u);  // the step after the bad one is listed
  // Reception lasted well over half a second: keepalives 1, 2, 3, ...
  std::vector<uint32_t> ka = srv.keepalives();
  ASSERT_GE(ka.size(), 4u);
  for (size_t i = 0; i < ka.size(); ++i) EXPECT_EQ(ka[i], i + 1);
}

TEST(StreamScripted, BusyWithReasonZeroIsAQueue) {
  Script sc;
  sc.size = 200;
  sc.busyStarts = 1;
  sc.busyReason = 0;
  sc.data(1, 157, 0);
  sc.finish(157, {157});
  const std::string addr = test::uniqueLoopback();
  ScriptedServer srv(addr, sc);
  StreamRun run = runScripted(srv, addr);
  EXPECT_EQ(run.r.Error, "");
  EXPECT_EQ(srv.starts(), 2);
  EXPECT_EQ(srv.hellos(), 1);  // the cookie outlives the queue wait
  EXPECT_EQ(run.r.QueueWaitSec, 0);
  EXPECT_EQ(run.progress, std::vector<std::string>{"Сервер проверки занят другими игроками, ждём очереди (0 с)"});
}

TEST(StreamScripted, ShortCookieEndsAfterOneHello) {
  Script sc;
  sc.shortCookie = true;
  const std::string addr = test::uniqueLoopback();
  ScriptedServer srv(addr, sc);
  StreamRun run = runScripted(srv, addr);
  EXPECT_EQ(run.r.Error, stream::kErrNoCookie);
  EXPECT_EQ(srv.hellos(), 1);
  EXPECT_EQ(srv.starts(), 0);
}

TEST(StreamScripted, ShortDataCountsInStepZeroAndForeignIDsAreIgnored) {
  Script sc;
  sc.size = 200;
  sc.data(1, 100, 0);
  for (uint32_t i = 100; i < 110; ++i) sc.items.push_back({Item::ShortData, i, 1, {}, {}});
  for (uint32_t i = 110; i < 150; ++i) sc.items.push_back({Item::Foreign, i, 1, {}, {}});
  sc.finish(110, {110, 0});
  const std::string addr = test::uniqueLoopback();
  ScriptedServer srv(addr, sc);
  StreamRun run = runScripted(srv, addr);
  EXPECT_EQ(run.r.Recv, 109);
  ASSERT_GE(run.r.Steps.size(), 1u);
  EXPECT_EQ(run.r.Steps[0].Recv, 109);
}

}  // namespace
}  // namespace zv
