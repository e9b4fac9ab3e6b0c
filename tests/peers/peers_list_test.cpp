// Which other sites to check: ZAVRO_DIAG_PEERS parsing and the hello's
// list, without a network.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/paths/peers.h"
#include "tests/peers/site_lists.h"

namespace zv {
namespace {

// With no variable, the hello's list is cut to its first five. A set variable replaces that list
// whole and keeps all its entries. When every entry is malformed, it yields no site at all rather
// than falling back to the hello. An empty variable counts as unset. Bracketed IPv6 hosts lose
// their brackets, and ports must be digits no greater than 65535.
TEST(PeersFrom, EnvironmentAndHello) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    int helloPeers;
    std::string want;  // show() of the result
  } cases[] = {
      {"hello list cut to 5", std::nullopt, 7,
       "site0=10.0.0.0:8790;site1=10.0.0.1:8790;site2=10.0.0.2:8790;site3=10.0.0.3:8790;site4=10.0.0.4:8790;"},
      {"hello list of 2 kept", std::nullopt, 2, "site0=10.0.0.0:8790;site1=10.0.0.1:8790;"},
      {"empty variable means not set", std::string(""), 2, "site0=10.0.0.0:8790;site1=10.0.0.1:8790;"},
      {"empty piece and piece without = dropped", std::string("a=h1:8790;;b"), 3, "a=h1:8790;"},
      {"entry without port dropped", std::string("name=host"), 0, ""},
      {"only malformed entries: no site at all", std::string("x;y=z;w=h:port"), 4, ""},
      {"letters as port dropped", std::string("a=h:80x;b=h2:81"), 0, "b=h2:81;"},
      {"port out of range dropped", std::string("a=h:65536;b=h:65535"), 0, "b=h:65535;"},
      {"bracketed IPv6", std::string("six=[::1]:8790"), 0, "six=::1:8790;"},
      {"bare IPv6 fails the split", std::string("six=::1:8790"), 0, ""},
      {"name cut at the first =", std::string("a=b=c:1"), 0, "a=b=c:1;"},
      {"trailing ; ignored", std::string("a=h:1;"), 0, "a=h:1;"},
      {"7 entries from the variable all kept", std::string("a=h:1;b=h:2;c=h:3;d=h:4;e=h:5;f=h:6;g=h:7"), 7,
       "a=h:1;b=h:2;c=h:3;d=h:4;e=h:5;f=h:6;g=h:7;"},
  };
  // The hello is filled with helloPeers sites named site0 onward, and show() flattens the result
  // into one line for comparison.
  for (const auto& c : cases) {
    helloResp h;
    h.Peers = sites(c.helloPeers);
    EXPECT_EQ(show(peersFrom(h, c.env)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zv
