// Gaming-PC check without a network: the host-and-port split of the
// target text, the three ports, and what reads like a streaming host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/probes/target.h"

namespace zv {
namespace {

TEST(TargetSplit, HostAndPort) {
  struct Case {
    const char* in;
    const char* host;
    int port;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20", 47989},
      {"192.168.1.20:48000", "192.168.1.20", 48000},
      {"gaming-pc:abc", "gaming-pc", 47989},  // letters after the colon
      {"gaming-pc:", "gaming-pc", 47989},
      {"gaming-pc:99999", "gaming-pc", 47989},
      {"fe80::1", "fe80::1", 47989},  // a bare IPv6 address is the host whole
      {"[2001:db8::5]:48000", "2001:db8::5", 48000},
      {"[2001:db8::5]", "[2001:db8::5]", 47989},
  };
  for (const auto& c : cases) {
    targetAddr a = splitTarget(c.in);
    EXPECT_EQ(a.host, c.host) << c.in;
    EXPECT_EQ(a.port, c.port) << c.in;
  }
  EXPECT_EQ(targetPorts(48000), (std::vector<int>{47995, 48000, 48021}));
  EXPECT_EQ(targetPorts(47989), (std::vector<int>{47984, 47989, 48010}));
}

TEST(TargetPage, LooksLikeAStreamingHost) {
  struct Case {
    const char* body;
    bool want;
  } cases[] = {{"<?xml?><root status_code=\"200\">", true},
               {"{\"hostname\":\"pc\"}", true},
               {"<html>Not Found</html>", false},
               {"", false},
               {"<ROOT>", false}};
  for (const auto& c : cases) EXPECT_EQ(looksLikeHost(c.body), c.want) << c.body;
}

}  // namespace
}  // namespace zv
