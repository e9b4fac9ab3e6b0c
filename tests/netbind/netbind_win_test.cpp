// What the Windows build can check without Linux test peers: the platform
// layer's addresses, random bytes, the real adapter table and its rules.
#include <gtest/gtest.h>

#include <set>

#include "client/netbind/netbind.h"
#include "platform/random.h"

namespace zv {
namespace {

// Each case parses a text; where out is non-empty, printing the parsed address must give that text
// back. The v4-mapped case has an empty out, so its printed form is checked separately below.
TEST(WinPlatform, AddressTexts) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {{"10.1.2.3", true, "10.1.2.3"}, {"::1", true, "::1"}, {"::ffff:10.0.0.1", true, ""},
               {"host", false, ""},           {"", false, ""}};
  for (const auto& c : cases) {
    auto ip = platform::parseIP(c.in);
    ASSERT_EQ(ip.has_value(), c.ok) << c.in;
    // *c.out is false for an empty out text, so only the failing texts and the v4-mapped case skip
    // the round trip.
    if (c.ok && *c.out) {
      EXPECT_EQ(platform::ipText(*ip), c.out) << c.in;
    }
  }
  auto m = platform::parseIP("::ffff:10.0.0.1");
  // A v4-mapped IPv6 address must expose its IPv4 part through asV4, and printing that part drops
  // the ::ffff: prefix.
  ASSERT_TRUE(m && m->asV4());
  EXPECT_EQ(platform::ipv4Text(*m->asV4()), "10.0.0.1");
}

TEST(WinPlatform, RandomBytesDiffer) {
  std::set<std::vector<uint8_t>> seen;
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> b(16);
    ASSERT_TRUE(platform::randomBytes(b).has_value());
    seen.insert(b);
  }
  // The set drops duplicates, so any repeated 16-byte draw among the twenty leaves its size below
  // 20.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(WinPlatform, AdapterTableAndListIfaces) {
  auto table = platform::adapterAddrs();
  // wine reports at least its loopback adapter.
  EXPECT_FALSE(table.empty());
  for (const auto& i : listIfaces()) {
    EXPECT_FALSE(i.IP.empty());
    // Every listed interface must carry an address and be marked as a gateway or as the default;
    // Label names the interface that fails.
    EXPECT_TRUE(i.Gateway || i.Default) << Label(i);
  }
}

TEST(WinPlatform, UDPDialOnLoopback) {
  // Nothing is expected to answer on port 9, so the recv below must end without a value once the
  // 200 ms deadline passes.
  auto s = dialUDP("127.0.0.1", 9);
  ASSERT_TRUE(s.has_value()) << s.error().text();
  auto local = s->localAddr();
  ASSERT_TRUE(local.has_value());
  // The socket's local end must sit on loopback, the same address family and host as the peer it
  // dialled.
  EXPECT_EQ(platform::ipText(local->first), "127.0.0.1");
  s->setReadDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  uint8_t buf[64];
  auto n = s->recv(buf);
  EXPECT_FALSE(n.has_value());
}

}  // namespace
}  // namespace zv
