// Gaming-PC check: testTarget against the fake streaming host on its own
// loopback address.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/probes/target.h"
#include "client/report/json_writer.h"
#include "client/report/report_json.h"
#include "fake_host.h"
#include "tests/support/diagd/diagd_process.h"

namespace zv {
namespace {

using testpeer::FakeHostOptions;
using testpeer::FakeStreamHost;

// Serialises a TargetResult through json::Writer into one string, so a test can look for exact key
// spelling and order in the raw JSON, as UnresolvableName does for an empty tcp map.
std::string targetJSON(const TargetResult& t) {
  json::Writer w(false);
  writeJSON(w, t);
  return w.take();
}

// One row of the parametrised test: the fake host's options, the text glued after its address to
// form the target, the expected map from port text to open, and whether a streaming host should be
// recognised.
struct HostCase {
  const char* name;
  FakeHostOptions opt;  // bind is filled in per run
  std::string suffix;   // appended to the address to form the target
  std::map<std::string, bool> tcp;
  bool sunshine;
};

// gtest calls this overload when it prints a parameter in failure output; printing only the name
// keeps messages short instead of dumping the struct's bytes.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class TargetAgainstFakeHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(TargetAgainstFakeHost, Result) {
  const HostCase& c = GetParam();
  FakeHostOptions opt = c.opt;
  // Each run binds its own loopback address, so cases never share the fixed streaming ports with
  // another run.
  opt.bind = test::uniqueLoopback();
  auto host = FakeStreamHost::start(opt);
  ASSERT_TRUE(host.has_value()) << host.error().text();
  // For port_48000 this gives the bind address followed by ":48000"; r.Host must echo the whole
  // text, while r.Resolved holds only the bind address.
  const std::string target = opt.bind + c.suffix;
  TargetResult r = testTarget(target);
  EXPECT_EQ(r.Host, target);
  EXPECT_EQ(r.Resolved, opt.bind);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.TCP, c.tcp);
  EXPECT_EQ(r.Sunshine, c.sunshine);
  // Every plain listener saw exactly our one connection (a plain listener
  // on the HTTP port also sees the page request). A probe may be done
  // before the listener's thread has taken its connection, so the counts
  // get a moment to settle.
  auto settled = [&] {
    // The HTTP port is skipped because its listener also counts the page request, so its count is
    // not checked against one.
    for (const auto& [port, n] : (*host)->accepted())
      if (port != opt.httpPort && n < 1) return false;
    return true;
  };
  // Polls for at most 200 × 10 ms = 2 s before the exact counts are checked.
  for (int i = 0; i < 200 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const auto& [port, n] : (*host)->accepted()) {
    if (port != opt.httpPort) EXPECT_EQ(n, 1) << "port " << port;
  }
  // The page is counted only when the HTTP listener runs and the case expects its port open; at()
  // throws if c.tcp lacks the HTTP port's key.
  if (opt.http && c.tcp.at(std::to_string(opt.httpPort))) EXPECT_EQ((*host)->pageRequests(), 1);
}

// 64 KiB of filler comes before the host markup, so the marker lies past the first 64 KiB;
// marker_past_64k expects no streaming host, meaning testTarget does not read that far.
std::string bigBody() {
  std::string b(64 * 1024, 'x');
  return b + "<root><hostname>late</hostname></root>";
}

FakeHostOptions hostOn(int port) {
  FakeHostOptions o;
  o.httpPort = port;
  return o;
}

FakeHostOptions withPage(int status, std::string body) {
  FakeHostOptions o;
  o.status = status;
  o.body = std::move(body);
  return o;
}

FakeHostOptions closing(std::vector<int> closed, bool http = true) {
  FakeHostOptions o;
  o.closedPorts = std::move(closed);
  o.http = http;
  return o;
}

// The three ports targetPorts gives for the default 47989, all open.
const std::map<std::string, bool> kAllOpen = {{"47984", true}, {"47989", true}, {"48010", true}};

// The 404 case still counts as a host, so the body decides and not the status; the no_http_on_port
// case has every port open yet no host.
const HostCase kHostCases[] = {
    {"default_port", {}, "", kAllOpen, true},
    {"port_48000", hostOn(48000), ":48000", {{"47995", true}, {"48000", true}, {"48021", true}}, true},
    {"letters_after_colon", {}, ":abc", kAllOpen, true},
    {"page_404_with_hostname", withPage(404, "<html>hostname unknown</html>"), "", kAllOpen, true},
    {"page_200_not_a_host", withPage(200, "<html>router login</html>"), "", kAllOpen, false},
    {"marker_past_64k", withPage(200, bigBody()), "", kAllOpen, false},
    {"closed_port", closing({48010}), "", {{"47984", true}, {"47989", true}, {"48010", false}}, true},
    {"no_http_on_port", closing({}, false), "", kAllOpen, false},
    {"nothing_listening", closing({47984, 47989, 48010}), "", {{"47984", false}, {"47989", false}, {"48010", false}},
     false},
};

// Row names become test names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TargetAgainstFakeHost, ::testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Target, UnresolvableName) {
  TargetResult r = testTarget("no-such-gaming-pc.invalid:48000");
  // rfind at position 0 is a starts-with test on the error text.
  EXPECT_EQ(r.Error.rfind("адрес не найден: ", 0), 0u) << r.Error;
  EXPECT_GT(r.Error.size(), std::string("адрес не найден: ").size());  // the resolver's message follows
  EXPECT_EQ(r.Resolved, "");
  EXPECT_TRUE(r.TCP.empty());
  EXPECT_FALSE(r.Sunshine);
  const std::string j = targetJSON(r);
  // An empty tcp map must serialise as {} and come directly before sunshine_answered.
  EXPECT_NE(j.find("\"tcp\":{},\"sunshine_answered\":false"), std::string::npos) << j;
}

TEST(Target, SlowPageGivesUpAfterFiveSeconds) {
  FakeHostOptions opt;
  opt.bind = test::uniqueLoopback();
  // The page is held back for 6.5 s; the default page is recognised as a host (see default_port),
  // so Sunshine being false shows the wait was abandoned, and 4 to 7.5 s brackets a five-second
  // give-up.
  opt.delay = std::chrono::milliseconds(6500);
  auto host = FakeStreamHost::start(opt);
  ASSERT_TRUE(host.has_value()) << host.error().text();
  const auto t0 = std::chrono::steady_clock::now();
  TargetResult r = testTarget(opt.bind);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.TCP, kAllOpen);
  EXPECT_FALSE(r.Sunshine);
  EXPECT_EQ(r.Error, "");
  EXPECT_GT(secs, 4);
  EXPECT_LT(secs, 7.5);
}

}  // namespace
}  // namespace zv
