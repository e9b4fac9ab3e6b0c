// The stream test over a real constrained path: zavro-diagd in one network
// namespace, the checker in another, a veth pair between them, random loss
// from nftables on the checker's side and a token-bucket rate limit on the
// server's side (this kernel has no netem). Each case creates its own
// namespaces and deletes them, also when it fails. Needs root.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/netbind/netbind.h"
#include "client/probes/stream_test.h"
#include "client/report/json_writer.h"
#include "client/report/report_json.h"

namespace zv {
namespace {

int sh(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Two namespaces joined by a veth pair: the server side holds 10.231.0.1,
// the checker side 10.231.0.2. Neither address exists outside them.
class NetnsPair {
 public:
  static constexpr const char* kServerIP = "10.231.0.1";
  static constexpr const char* kClientIP = "10.231.0.2";

  NetnsPair() {
    static std::atomic<int> n{0};
    const std::string tag = std::to_string(::getpid()) + "x" + std::to_string(n++);
    server_ = "zvsts" + tag;
    client_ = "zvstc" + tag;
    ok_ = sh("ip netns add " + server_) == 0 && sh("ip netns add " + client_) == 0 &&
          sh("ip link add zvs" + tag + " netns " + server_ + " type veth peer name zvc" + tag + " netns " + client_) == 0 &&
          sh(inServer("ip addr add " + std::string(kServerIP) + "/24 dev zvs" + tag)) == 0 &&
          sh(inServer("ip link set zvs" + tag + " up")) == 0 && sh(inServer("ip link set lo up")) == 0 &&
          sh(inClient("ip addr add " + std::string(kClientIP) + "/24 dev zvc" + tag)) == 0 &&
          sh(inClient("ip link set zvc" + tag + " up")) == 0 && sh(inClient("ip link set lo up")) == 0;
    serverDev_ = "zvs" + tag;
  }
  ~NetnsPair() {
    sh("ip netns del " + server_);
    sh("ip netns del " + client_);
  }
  bool ok() const { return ok_; }
  std::string inServer(const std::string& cmd) const { return "ip netns exec " + server_ + " " + cmd; }
  std::string inClient(const std::string& cmd) const { return "ip netns exec " + client_ + " " + cmd; }
  const std::string& serverDev() const { return serverDev_; }
  const std::string& clientNs() const { return client_; }
  const std::string& serverNs() const { return server_; }

 private:
  std::string server_, client_, serverDev_;
  bool ok_ = false;
};

// zavro-diagd started inside the server namespace; stopped and reaped on
// destruction.
class NsDiagd {
 public:
  NsDiagd(const std::string& ns, const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"ip", "netns", "exec", ns, ZV_DIAGD_BIN, "--bind", NetnsPair::kServerIP};
    args.insert(args.end(), flags.begin(), flags.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("ip", argv.data());
      ::_exit(127);
    }
  }
  ~NsDiagd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      for (int i = 0; i < 50 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (::waitpid(pid_, &st, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
      }
    }
  }

 private:
  pid_t pid_ = -1;
};

// Runs fn on a thread that has entered the named namespace, so every
// socket it (and any thread it starts) opens lives there.
bool runInNamespace(const std::string& ns, const std::function<void()>& fn) {
  bool entered = false;
  std::thread t([&] {
    int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (entered) fn();
  });
  t.join();
  return entered;
}

std::string resultJSON(const StreamResult& r) {
  json::Writer w(false);
  writeJSON(w, r);
  return w.take();
}

struct NsCase {
  const char* name;
  std::vector<std::string> setup;  // commands, "S:" run in the server namespace, "C:" in the checker's
  std::function<void(const StreamResult&)> check;
  // See the loopback cases: a clean path that stopped is tried once more,
  // since only a starved receiver loses there.
  bool retryIfStopped = false;
};

void PrintTo(const NsCase& c, std::ostream* os) { *os << c.name; }

class StreamOverNamespaces : public ::testing::TestWithParam<NsCase> {};

TEST_P(StreamOverNamespaces, Outcome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  const NsCase& c = GetParam();
  NetnsPair ns;
  ASSERT_TRUE(ns.ok()) << "could not build the namespaces";
  for (std::string cmd : c.setup) {
    const bool server = cmd.rfind("S:", 0) == 0;
    cmd = cmd.substr(2);
    for (size_t p; (p = cmd.find("DEV")) != std::string::npos;) cmd.replace(p, 3, ns.serverDev());
    ASSERT_EQ(sh(server ? ns.inServer(cmd) : ns.inClient(cmd)), 0) << cmd;
  }
  NsDiagd d(ns.serverNs(), {"--udp-ports", "48000", "--tcp-ports", "47984"});
  StreamResult r;
  bool ready = false;
  ASSERT_TRUE(runInNamespace(ns.clientNs(), [&] {
    // Ready once the hello answers (any status).
    for (int i = 0; i < 100 && !ready; ++i) {
      auto s = dialTCP("tcp4", std::string(NetnsPair::kServerIP) + ":8790", std::chrono::milliseconds(200));
      ready = s.has_value();
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ready) return;
    r = testStream(NetnsPair::kServerIP, 48000, "abcdefghijkm", 50000, 6000, 1392, 5);
    if (c.retryIfStopped && r.Stopped) {
      std::printf("%s: stopped on a clean path (busy machine?), trying again: %s\n", c.name, resultJSON(r).c_str());
      r = testStream(NetnsPair::kServerIP, 48000, "abcdefghijkm", 50000, 6000, 1392, 5);
    }
  }));
  ASSERT_TRUE(ready) << "zavro-diagd did not come up in the namespace";
  // The figures are worth seeing even when the case passes.
  std::printf("%s: %s\n", c.name, resultJSON(r).c_str());
  SCOPED_TRACE("result: " + resultJSON(r));
  c.check(r);
}

const NsCase kNsCases[] = {
    {"clean_path", {},
     [](const StreamResult& r) {
       EXPECT_EQ(r.Error, "");
       EXPECT_EQ(r.Steps.size(), 5u);
       EXPECT_EQ(r.MaxOKKbps, 50000);
       EXPECT_FALSE(r.Stopped);
     },
     true},
    {"ten_percent_loss",
     {"C:nft add table inet zvloss",
      "C:nft 'add chain inet zvloss in { type filter hook input priority 0 ; }'",
      "C:nft 'add rule inet zvloss in udp sport 48000 numgen random mod 100 < 10 counter drop'"},
     [](const StreamResult& r) {
       EXPECT_EQ(r.Error, "");
       // More than 5 % of the first step's numbers go missing: stopped
       // early, no good step at all.
       EXPECT_TRUE(r.Stopped);
       EXPECT_EQ(r.MaxOKKbps, 0);
       ASSERT_GE(r.Steps.size(), 1u);
       EXPECT_GT(r.Steps[0].LossPct, 4);
       EXPECT_LT(r.Steps[0].LossPct, 25);
       EXPECT_DOUBLE_EQ(r.LossPct, r.Steps[0].LossPct);
     }},
    {"rate_limit_25_mbit",
     {"S:tc qdisc add dev DEV root tbf rate 25mbit burst 32kbit latency 50ms"},
     [](const StreamResult& r) {
       EXPECT_EQ(r.Error, "");
       // 10 and 20 Mbit/s pass, 30 Mbit/s does not.
       EXPECT_TRUE(r.Stopped);
       EXPECT_EQ(r.MaxOKKbps, 20000);
       ASSERT_GE(r.Steps.size(), 3u);
       EXPECT_LT(r.Steps[1].LossPct, 2);
       EXPECT_GE(r.Steps[2].LossPct, 2);
       EXPECT_GT(r.Mbps, 15);
       EXPECT_LT(r.Mbps, 26);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, StreamOverNamespaces, ::testing::ValuesIn(kNsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv
