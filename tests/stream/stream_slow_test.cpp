// The queue limit of the stream test: a server that answers every start
// busy is asked again every 3 s (plus the wait for its answer) until the
// first busy answer more than 90 s after the test began. Takes about 95 s.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "client/probes/stream_test.h"
#include "tests/stream/scripted_server.h"
#include "tests/support/diagd/diagd_process.h"

namespace zv {
namespace {

TEST(StreamQueueLimit, AlwaysBusyGivesUpAfterNinetySeconds) {
  teststream::Script sc;
  sc.busyStarts = 1'000'000;
  sc.busyReason = 1;
  const std::string addr = test::uniqueLoopback();
  teststream::ScriptedServer srv(addr, sc);
  std::vector<std::string> shown;
  const auto t0 = std::chrono::steady_clock::now();
  StreamResult r = testStream(addr, srv.port(), "abcdefghijkm", 50000, 6000, 1392, 5,
                              [&](const std::string& s) { shown.push_back(s); });
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.Error, stream::kErrBusy);
  // The cookie outlives the queue waits but not 40 s: renewed about every
  // 42 s (at the first start after it aged past 40 s).
  EXPECT_GE(srv.hellos(), 2);
  EXPECT_LE(srv.hellos(), 3);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Сервер проверки занят другими игроками, ждём очереди (" + std::to_string(r.QueueWaitSec) + " с)");
  EXPECT_GE(r.QueueWaitSec, 85);
  EXPECT_LE(r.QueueWaitSec, 90);
  // One start more than the messages shown: the last busy answer ends it.
  EXPECT_EQ(srv.starts(), static_cast<int>(shown.size()) + 1);
  EXPECT_GE(srv.starts(), 25);
  EXPECT_LE(srv.starts(), 32);
  EXPECT_GT(secs, 90);
  EXPECT_LT(secs, 100);
  EXPECT_TRUE(r.Steps.empty());
}

}  // namespace
}  // namespace zv
