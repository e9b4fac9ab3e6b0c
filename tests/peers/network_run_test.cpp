// A whole network run with everything this folder adds: the main server
// offers the stream, ZAVRO_DIAG_PEERS names two other sites (replacing
// the one the hello lists), and the target is the fake streaming host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/nettests/nettests.h"
#include "client/report/json_writer.h"
#include "client/report/report_json.h"
#include "fake_host.h"
#include "tests/support/diagd/diagd_process.h"

namespace zv {
namespace {

// Three diagd processes share the port flags. south runs with --no-stream, and main lists one peer
// of its own that the variable must displace.
TEST(NetworkRun, StreamPeersAndTarget) {
  const std::vector<std::string> small = {"--udp-ports", "3478,48000,48001,48002", "--tcp-ports", "47984,47989"};
  auto flagsWith = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), small.begin(), small.end());
    return extra;
  };
  auto north = test::DiagdProcess::start(test::uniqueLoopback(), flagsWith({"--name", "north"}));
  auto south = test::DiagdProcess::start(test::uniqueLoopback(), flagsWith({"--name", "south", "--no-stream"}));
  ASSERT_TRUE(north.has_value()) << north.error().text();
  ASSERT_TRUE(south.has_value()) << south.error().text();
  // The peer main lists must not appear in the result, which may hold only the two sites named by
  // the variable.
  auto main = test::DiagdProcess::start(test::uniqueLoopback(),
                                        flagsWith({"--name", "main", "--peer", "listed=127.0.0.1:1"}));
  ASSERT_TRUE(main.has_value()) << main.error().text();
  testpeer::FakeHostOptions pc;
  pc.bind = test::uniqueLoopback();
  auto host = testpeer::FakeStreamHost::start(pc);
  ASSERT_TRUE(host.has_value()) << host.error().text();

  // Entries are name=host:port joined by ';', the format peersFrom parses. The variable is set
  // only around the run, so later tests see the hello's list again.
  const std::string peers = "Север=" + north->apiHostPort() + ";Юг=" + south->apiHostPort();
  ::setenv("ZAVRO_DIAG_PEERS", peers.c_str(), 1);
  netConfig cfg;
  cfg.siteHost = "localhost";
  cfg.siteURL = "http://127.0.0.1:1/";
  cfg.diagHosts = {main->addr()};
  cfg.fallbackIP = main->addr();
  std::vector<std::string> texts;
  // The target address is passed with blanks on both sides, and the result must hold it trimmed.
  NetResults r = runNetTestsWith(cfg, "  " + pc.bind + "  ", [&](const std::string& s) { texts.push_back(s); });
  ::unsetenv("ZAVRO_DIAG_PEERS");

  // The pretty-printed JSON report is attached to every failure message through SCOPED_TRACE.
  json::Writer w(true);
  writeJSON(w, r);
  SCOPED_TRACE(w.text());

  EXPECT_TRUE(r.DiagOK);
  ASSERT_TRUE(r.Stream.has_value());
  EXPECT_EQ(r.Stream->Steps.size(), 5u);
  // 48002 is the third UDP flag once 3478 is dropped, which makes it the quality port echoPorts
  // picks.
  EXPECT_EQ(r.Stream->Port, 48002);
  EXPECT_EQ(r.Stream->Error, "");

  ASSERT_EQ(r.Peers.size(), 2u);
  EXPECT_EQ(r.Peers[0].Name, "Север");
  EXPECT_EQ(r.Peers[0].Host, north->addr());
  EXPECT_TRUE(r.Peers[0].OK);
  EXPECT_TRUE(r.Peers[0].SeenFetched);
  ASSERT_TRUE(r.Peers[0].Stream.has_value());
  EXPECT_EQ(r.Peers[0].Stream->Steps.size(), 5u);
  EXPECT_EQ(r.Peers[1].Name, "Юг");
  EXPECT_TRUE(r.Peers[1].OK);
  EXPECT_EQ(r.Peers[1].TCP.size(), 2u);
  EXPECT_FALSE(r.Peers[1].Stream.has_value());  // that site offers none

  ASSERT_TRUE(r.Target.has_value());
  EXPECT_EQ(r.Target->Host, pc.bind);  // trimmed
  EXPECT_EQ(r.Target->TCP, (std::map<std::string, bool>{{"47984", true}, {"47989", true}, {"48010", true}}));
  EXPECT_TRUE(r.Target->Sunshine);
  EXPECT_NE(w.text().find("\"sunshine_answered\": true"), std::string::npos);

  // Progress: the other sites after the main path, the gaming PC last.
  auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
  ASSERT_FALSE(texts.empty());
  // The main path's texts carry no site prefix. Each site's stream step must come before the next
  // site's first connection text.
  EXPECT_LT(at("UDP: поток как у видео"), at("Сервер «Север»: связь"));
  EXPECT_LT(at("Сервер «Север»: UDP: поток как у видео"), at("Сервер «Юг»: связь"));
  // Юг offers no stream, so its stream text must be absent.
  EXPECT_EQ(at("Сервер «Юг»: UDP: поток как у видео"), static_cast<long>(texts.size()));  // never said
  EXPECT_EQ(texts.back(), "Проверка ПК " + pc.bind);
}

}  // namespace
}  // namespace zv
