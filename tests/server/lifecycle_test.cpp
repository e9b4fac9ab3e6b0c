// The server object's start and stop in this process: stop right after
// start must never hang, whatever threads are still starting.
#include <gtest/gtest.h>

#include <chrono>

#include "server/diagd.h"
#include "tests/support/diagd/diagd_process.h"

namespace zv::diagd {
namespace {

TEST(ServerLifecycle, StopRightAfterStartNeverHangs) {
  auto opts = parseOptions({"--bind", test::uniqueLoopback(), "--udp-ports", "48000,48001", "--tcp-ports", "48010",
                            "--reply-delay", "10"});
  ASSERT_TRUE(opts.has_value()) << opts.error().text();
  auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    Server s(*opts);
    auto st = s.start();
    ASSERT_TRUE(st.has_value()) << "round " << i << ": " << st.error().text();
    s.stop();
    s.stop();  // twice is harmless
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
}

TEST(ServerLifecycle, StartFailsWhenAPortIsTaken) {
  std::string addr = test::uniqueLoopback();
  auto opts = parseOptions({"--bind", addr, "--udp-ports", "48000", "--tcp-ports", "48010"});
  ASSERT_TRUE(opts.has_value());
  Server a(*opts);
  ASSERT_TRUE(a.start().has_value());
  Server b(*opts);
  auto st = b.start();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text().rfind("bind udp " + addr + ":48000: ", 0), 0u) << st.error().text();
}

}  // namespace
}  // namespace zv::diagd
