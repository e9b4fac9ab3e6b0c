// The Windows build's socket paths under wine, without Linux test peers:
// closed loopback ports, time limits, and the HTTP client's transport
// errors; the test ID from the system's random source.
#include <gtest/gtest.h>

#include <chrono>

#include "client/netbind/netbind.h"
#include "client/nettests/nettests.h"
#include "client/probes/probes.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

TEST(WinProbes, ClosedPortsFailQuicklyAndInOrder) {
  auto t0 = Clock::now();
  auto tcp = testTCP("127.0.0.1", {9, 7}, "abcdefghijkm");
  auto udp = testUDP("127.0.0.1", {9, 7}, "abcdefghijkm");
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  ASSERT_EQ(tcp.size(), 2u);
  ASSERT_EQ(udp.size(), 2u);
  EXPECT_EQ(tcp[0].Port, 9);
  EXPECT_EQ(tcp[1].Port, 7);
  for (const auto& t : tcp) {
    EXPECT_FALSE(t.OK);
    EXPECT_FALSE(t.Error.empty());
    EXPECT_EQ(t.RTTms, 0);
  }
  for (const auto& u : udp) {
    EXPECT_EQ(u.Recv, 0);
    EXPECT_LE(u.Sent, 4);
  }
  EXPECT_LT(took, 12.0);
}

TEST(WinProbes, HTTPTransportError) {
  auto r = httpGet("http://127.0.0.1:9/api/v1/hello", 1024);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("127.0.0.1"), std::string::npos) << r.error().text();
}

TEST(WinProbes, TestIDFromSystemRandom) {
  const std::string alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
  for (int i = 0; i < 200; ++i) {
    auto id = newTestID();
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
  }
  EXPECT_NE(newTestID(), newTestID());
}

}  // namespace
}  // namespace zv
