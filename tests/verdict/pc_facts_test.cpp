// defaultRouteVia, blockApplies, versionLess, uniq, and the letter-case and
// PC answers that the rules rely on.
#include <gtest/gtest.h>

#include "client/collect/collect.h"
#include "client/fix/fix.h"
#include "client/report/text_case.h"
#include "client/verdict/pc_facts.h"
#include "tests/verdict/fixtures.h"

namespace zv::testing {
namespace {

// Table tests for the PC facts that the verdict rules read. They cover which interface carries the
// default route, whether a firewall block rule applies on the active network profile, version
// ordering, list de-duplication and joining, and case folding of multilingual text. They also
// cover which adapters and firewall rules count as VPN, block or inbound allow. Each table builds
// a bare PCInfo, sets only the fields under test and checks one function per row under
// SCOPED_TRACE, so a failure names its row.
TEST(DefaultRouteVia, Table) {
  struct Row {
    const char* name;
    std::vector<Route> routes;
    std::string want;
  } rows[] = {
      {"none", {}, ""},
      {"smallest metric", {route("Wi-Fi", 50), route("Ethernet", 25), route("VPN", 30)}, "Ethernet"},
      {"tie: first wins", {route("A", 10), route("B", 10)}, "A"},
      {"2^30 is never chosen", {route("A", 1073741824)}, ""},
      {"just below 2^30", {route("A", 1073741823)}, "A"},
      {"negative metric is smaller", {route("A", 5), route("B", -1)}, "B"},
  };
  // The rows fix the choice: the smallest metric wins (25 beats 30 and 50), the first of equal
  // metrics wins, and a negative metric counts as smallest. A metric of 1073741824 is never
  // picked, while 1073741823 is, and no routes at all give an empty name.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PCInfo pc;
    // Only Routes is set, so every other PCInfo field stays at its default.
    pc.Routes = r.routes;
    EXPECT_EQ(defaultRouteVia(pc), r.want);
  }
}

TEST(BlockApplies, Table) {
  struct Row {
    const char* name;
    std::vector<NetProfile> profiles;
    std::vector<FwProfile> fw;
    std::vector<std::string> ruleProfiles;
    bool want;
  } rows[] = {
      {"rule for Private, network Public", {{"Ethernet", "Public"}}, {}, {"Private"}, false},
      {"rule for Any", {{"Ethernet", "Public"}}, {}, {"Any"}, true},
      {"rule for Domain, Private, Public", {{"Ethernet", "Public"}}, {}, {"Domain, Private, Public"}, true},
      {"rule with empty profile", {{"Ethernet", "Public"}}, {}, {""}, true},
      {"second rule matches", {{"Ethernet", "Private"}}, {}, {"Domain", "private"}, true},
      {"DomainAuthenticated, Domain firewall off",
       {{"Ethernet", "DomainAuthenticated"}},
       {{"Domain", false, "Block"}, {"Public", true, "Block"}},
       {"Any"},
       false},
      {"DomainAuthenticated reads as Domain", {{"Ethernet", "DomainAuthenticated"}}, {}, {"Domain"}, true},
      {"firewall profile matched ignoring case, last match wins",
       {{"Ethernet", "Public"}},
       {{"public", true, "Block"}, {"PUBLIC", false, "Block"}},
       {"Any"},
       false},
      {"firewall on for the active profile", {{"Ethernet", "Public"}}, {{"Public", true, "Block"}}, {"Private"}, false},
      {"no profile for the route: applies", {{"Wi-Fi", "Public"}}, {}, {"Private"}, true},
      {"empty category: applies", {{"Ethernet", ""}}, {}, {"Private"}, true},
      {"first profile of the interface counts", {{"Ethernet", "Private"}, {"Ethernet", "Public"}}, {}, {"Public"}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PCInfo pc;
    // A single Ethernet route makes Ethernet the default-route interface in every row, so only the
    // profiles and firewall states vary.
    pc.Routes = {route("Ethernet", 1)};
    pc.Profiles = r.profiles;
    pc.FwProfiles = r.fw;
    std::vector<FwRule> rules;
    // A rule applies when its profile is Any, empty, a comma list, or a case-insensitive match
    // such as private for Private. DomainAuthenticated reads as Domain. A firewall profile
    // switched off for the active category stops it, and the last case-insensitive match decides.
    // A missing or empty category applies, and only the interface's first profile counts.
    for (const std::string& p : r.ruleProfiles) rules.push_back(fwRule("Moonlight", "Block", p));
    EXPECT_EQ(blockApplies(rules, pc), r.want);
  }
}

// With no routes the default-route name is empty, so a profile is found only under an empty
// interface name. Once such a profile is marked Public, the Private rule no longer applies.
TEST(BlockApplies, NoDefaultRouteAppliesUnlessAProfileHasAnEmptyName) {
  PCInfo pc;
  pc.Profiles = {{"Ethernet", "Public"}};
  std::vector<FwRule> rules = {fwRule("Moonlight", "Block", "Private")};
  EXPECT_TRUE(blockApplies(rules, pc));
  pc.Profiles.push_back({"", "Public"});
  EXPECT_FALSE(blockApplies(rules, pc));
}

TEST(VersionLess, Table) {
  struct Row {
    const char* a;
    const char* b;
    bool want;
  } rows[] = {
      {"5.10.2", "6.0.0", true},  {"6.0", "6.0.0", false},     {"6", "6.0.0", false},
      {"6.0.1", "6.0.0", false},  {"x5.0", "6.0.0", true},      {"", "6.0.0", true},
      {"10.0", "9.9.9", false},   {"5.10.2", "5.9.9", false},   {"6.0.0.1", "6.0.0", false},
      {" 7.1", "6.0.0", false},   {"-1", "0", true},            {"+6.0.0", "6.0.0", false},
      {"6.0.0-beta", "6.0.0", false}, {"5.99999999999999999999", "6.0.0", true},
      {"6..1", "6.0.0", false},   {"6.0.0", "6.0.0", false},
  };
  // Missing parts compare as 0 (6.0 equals 6.0.0), a letter-led part reads as 0, and an empty
  // string is less. -1 is less than 0, and a huge later part cannot outweigh a smaller first part
  // (5.999… stays below 6).
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " < " + r.b);
    EXPECT_EQ(versionLess(r.a, r.b), r.want);
  }
}

TEST(Uniq, KeepsFirstOccurrence) {
  // uniq keeps the first occurrence of each string in its original order, and join of an empty
  // list is the empty string.
  EXPECT_EQ(uniq({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(join({"a", "b", "c"}, "; "), "a; b; c");
  EXPECT_EQ(join({}, ", "), "");
}

TEST(LowerText, WhatTheRulesCompare) {
  struct Row {
    std::string in, want;
  } rows[] = {
      {"Public", "public"},
      {"ЗАЩИТНИК Windows", "защитник windows"},
      {"Ёлка ЇЖАК", "ёлка їжак"},
      {"Беспроводная сеть", "беспроводная сеть"},
      {"ÄÖÜ É", "äöü é"},
      {"ΣΑ", "σα"},
      {std::string("A\xff\xc3Z"), std::string("a\xff\xc3z")},  // broken bytes pass through
      {"", ""},
  };
  // Cyrillic (Ё and Ї included), Greek and accented Latin capitals are lowered along with ASCII,
  // and empty input gives empty output.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(lowerText(r.in), r.want);
  }
  // Strings of different length never compare equal, even when one is a prefix of the other.
  EXPECT_TRUE(equalFold("UP", "up"));
  EXPECT_FALSE(equalFold("Up", "Upp"));
}

TEST(PCAnswers, ActiveVPNBlockRulesAllowInbound) {
  PCInfo pc;
  pc.Adapters = {adapter("A", "a", "Up", 1500, "wintun"), adapter("B", "b", "Down", 1500, "tap"),
                 adapter("C", "c", "UP", 1500), adapter("D", "d", "up", 1500, "tun")};
  // Only adapters with status up in any letter case and a fifth adapter() argument count, in input
  // order: C has no such argument and B is down.
  auto vpn = activeVPNAdapters(pc);
  ASSERT_EQ(vpn.size(), 2u);
  EXPECT_EQ(vpn[0].Name, "A");
  EXPECT_EQ(vpn[1].Name, "D");

  pc.FwRules = {fwRule("r1", "Block", "Any", "UDP", false), fwRule("r2", "BLOCK", "Any"), fwRule("r3", "Allow", "Any")};
  // r1 is disabled and r3 allows, so only r2 counts; its action BLOCK is matched without regard to
  // case.
  auto b = moonlightBlockRules(pc);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Name, "r2");

  // r3 is the only enabled Allow rule, and with no client path any inbound allow counts, so the
  // answer turns on r3's protocol: UDP yes, TCP no.
  EXPECT_TRUE(moonlightAllowInbound("udp", pc));  // r3, client path unknown
  EXPECT_FALSE(moonlightAllowInbound("TCP", pc));
}

}  // namespace
}  // namespace zv::testing
