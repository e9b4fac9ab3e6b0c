// Can the stream test's receiver keep up? On loopback nothing is lost on
// the way, so every missing datagram is one the receiver did not drain in
// time (its socket buffer overflowed). For each rate, one single-step
// stream from zavro-diagd into testStream, then iperf3's UDP receiver at
// the same rate, datagram size and socket buffer, in the same run.
//
// Also the bookkeeping cost alone: nanoseconds per data packet in the
// reception tally, without any socket.
//
// Goals: no self-caused loss at 500 Mbit/s (the top step of a real test is
// 50 Mbit/s, about 4,490 datagrams a second); lossless up to within 10 % of
// iperf3's highest lossless rate.
//
// A rate counts as lossless only when nothing was lost and the sender
// really reached 90 % of it: on a busy machine neither sender always does,
// and a slow sender proves nothing about the receiver.
//
// zavro-diagd runs with --no-rt here: its real-time sender would take a
// core from the receiver under test, which iperf3's sender does not.
//
// Usage: zv_bench_stream_receiver [--seconds S] [--rates 100,200,500] [--no-iperf]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/probes/stream_test.h"
#include "tests/support/diagd/diagd_process.h"

namespace {

using namespace std::chrono_literals;
constexpr int kSize = 1392;
constexpr int kIperfPort = 5201;

struct Fig {
  bool ok = false;
  double sentMbps = 0;  // what the sender achieved
  long long sent = 0, lost = 0;
  double lostPct = 0;
  std::string note;
};

Fig ours(const std::string& addr, int port, int mbps, double seconds) {
  Fig f;
  const auto durMs = static_cast<uint32_t>(seconds * 1000);
  zv::StreamResult r = zv::testStream(addr, port, "benchrecv001", static_cast<uint32_t>(mbps) * 1000, durMs, kSize, 1);
  if (!r.Error.empty() && r.Recv == 0) {
    f.note = r.Error;
    return f;
  }
  f.ok = true;
  // The admission packet is never counted by design; it is not a loss.
  f.sent = r.Sent;
  f.lost = std::max<long long>(0, r.Sent - 1 - r.Recv);
  f.lostPct = r.Sent > 0 ? 100.0 * static_cast<double>(f.lost) / static_cast<double>(r.Sent) : 0;
  // The server spreads the step evenly over the asked duration.
  f.sentMbps = static_cast<double>(r.Sent) * kSize * 8 / seconds / 1e6;
  if (r.Stopped) f.note = "stopped early (loss above 5 %)";
  return f;
}

Fig iperf(const std::string& addr, int mbps, double seconds) {
  Fig f;
  std::string cmd = "iperf3 -c " + addr + " -p " + std::to_string(kIperfPort) + " -u -b " + std::to_string(mbps) +
                    "M -l " + std::to_string(kSize) + " -w 8M -t " + std::to_string(seconds) + " --json 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return f;
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("end")) return f;
  try {
    const auto& s = j["end"]["sum"];
    f.sent = s["packets"].get<long long>();
    f.lost = s["lost_packets"].get<long long>();
    f.lostPct = s["lost_percent"].get<double>();
    f.sentMbps = s["bits_per_second"].get<double>() / 1e6;
    f.ok = true;
  } catch (const std::exception&) {
  }
  return f;
}

// A bench-local stream server whose sender paces like iperf3's client:
// every millisecond it sends the datagrams that have fallen due, so both
// receivers face the same kind of sender and the same CPU it leaves them.
class BurstServer {
 public:
  explicit BurstServer(const std::string& addr) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(48001);
    ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    int big = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    loop_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  ~BurstServer() {
    loop_.request_stop();
    loop_.join();
    if (sender_.joinable()) sender_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  static constexpr int kPort = 48001;

 private:
  void run(std::stop_token st) {
    uint8_t buf[2048];
    while (!st.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0) continue;
      zv::proto::ByteView d(buf, static_cast<size_t>(n));
      auto pk = zv::proto::Parse(d);
      if (!pk.has_value()) continue;
      if (pk->Type == zv::proto::kHello) {
        zv::proto::CookieBytes c{};
        c.fill(7);
        send(zv::proto::BuildCookie(pk->TestID, c), from);
      } else if (pk->Type == zv::proto::kStart) {
        auto start = zv::proto::ReadStreamStart(d);
        if (!start.has_value()) continue;
        if (sender_.joinable()) sender_.join();
        stop_ = false;
        sender_ = std::jthread([this, from, id = pk->TestID, prm = start->Params] { stream(from, id, prm); });
      } else if (pk->Type == zv::proto::kStop) {
        stop_ = true;
      }
    }
    stop_ = true;
  }

  void send(const zv::proto::Bytes& b, const sockaddr_in& to) {
    ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  void stream(sockaddr_in to, std::string id, zv::proto::StreamParams prm) {
    const auto field = zv::proto::padID(id);
    const double perSec = prm.StepKbps(0) * 1000.0 / 8 / prm.PacketSize;
    const auto t0 = std::chrono::steady_clock::now();
    const auto dur = std::chrono::milliseconds(prm.DurationMs);
    zv::proto::Bytes b;
    uint32_t seq = 0;
    for (auto tick = t0; !stop_; tick += 1ms) {
      std::this_thread::sleep_until(tick);
      const auto now = std::chrono::steady_clock::now();
      if (now - t0 >= dur) break;
      const auto due = static_cast<uint32_t>(std::chrono::duration<double>(now - t0).count() * perSec) + 1;
      for (; seq < due && !stop_; ++seq) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
        zv::proto::BuildData(b, field, seq, static_cast<uint64_t>(ns), 0, prm.PacketSize);
        send(b, to);
      }
    }
    const std::vector<uint32_t> per = {seq};
    for (int i = 0; i < 3; ++i) send(zv::proto::BuildFinish(id, seq, per), to);
  }

  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::jthread sender_;
  std::jthread loop_;
};

// Per-packet cost of the bookkeeping, the only work beside the read.
double tallyNsPerPacket() {
  const zv::proto::StreamParams prm{50000, 6000, kSize, 5};
  const int n = 16000;  // about one whole test
  double best = 1e9;
  for (int rep = 0; rep < 20; ++rep) {
    zv::stream::Tally t(prm);
    auto now = std::chrono::steady_clock::now();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      now += 200us;
      int step = i * 5 / n;
      (void)t.data(static_cast<uint32_t>(i), step, kSize, now, 1'700'000'000'000'000'000LL + i * 200'000LL,
                   1'700'000'000'000'000'000ULL + static_cast<uint64_t>(i) * 200'000ULL);
    }
    zv::StreamResult r;
    t.results(r);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  std::vector<int> rates = {100, 200, 500};
  bool useIperf = true;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--no-iperf")) useIperf = false;
    else if (!std::strcmp(argv[i], "--rates") && i + 1 < argc) {
      rates.clear();
      for (char* tok = std::strtok(argv[++i], ","); tok; tok = std::strtok(nullptr, ",")) rates.push_back(std::atoi(tok));
    }
  }

  std::printf("reception tally: %.0f ns per data packet (best of 20 runs of 16000)\n\n", tallyNsPerPacket());

  const std::string addr = zv::test::uniqueLoopback();
  auto d = zv::test::DiagdProcess::start(
      addr, {"--udp-ports", "48000", "--tcp-ports", "48010", "--max-kbps", "2000000", "--streams-per-addr", "1000", "--no-rt"});
  if (!d.has_value()) {
    std::fprintf(stderr, "cannot start zavro-diagd: %s\n", d.error().text().c_str());
    return 1;
  }
  BurstServer burst(addr);
  if (!burst.ok()) {
    std::fprintf(stderr, "cannot bind the burst sender on %s:%d\n", addr.c_str(), BurstServer::kPort);
    return 1;
  }
  pid_t iperfServer = -1;
  if (useIperf) {
    iperfServer = ::fork();
    if (iperfServer == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::string port = std::to_string(kIperfPort);
      ::execlp("iperf3", "iperf3", "-s", "-B", addr.c_str(), "-p", port.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(300ms);
  }
  if (FILE* la = std::fopen("/proc/loadavg", "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, la)) std::printf("load average: %s", buf);
    std::fclose(la);
  }
  std::printf("loopback %s, %d-byte datagrams, %.1f s per rate, 8 MiB receive buffer asked (system cap applies)\n\n",
              addr.c_str(), kSize, seconds);
  std::printf("sent Mbit/s, datagrams sent, lost (%%), each against:\n");
  std::printf("%6s | %-36s | %-36s | %-36s\n", "asked", "testStream <- zavro-diagd (even pace)",
              "testStream <- 1 ms bursts", "iperf3 -s <- iperf3 -c");
  int diagdLossless = 0, oursLossless = 0, iperfLossless = 0;
  auto cell = [](const Fig& f, char* out, size_t n) {
    if (!f.ok) std::snprintf(out, n, "-");
    else std::snprintf(out, n, "%6.1f %7lld %6lld (%6.3f)%s", f.sentMbps, f.sent, f.lost, f.lostPct,
                       f.note.empty() ? "" : " *");
  };
  for (int mbps : rates) {
    Fig a = ours(addr, 48000, mbps, seconds);
    std::this_thread::sleep_for(300ms);
    Fig b = ours(addr, BurstServer::kPort, mbps, seconds);
    std::this_thread::sleep_for(300ms);
    Fig c = useIperf ? iperf(addr, mbps, seconds) : Fig{};
    char ta[96], tb[96], tc[96];
    cell(a, ta, sizeof ta);
    cell(b, tb, sizeof tb);
    cell(c, tc, sizeof tc);
    std::printf("%6d | %-36s | %-36s | %-36s\n", mbps, ta, tb, tc);
    if (a.ok && a.lost == 0 && a.sentMbps >= 0.9 * mbps) diagdLossless = std::max(diagdLossless, mbps);
    // The goals are judged against the sender that paces like iperf3's.
    if (b.ok && b.lost == 0 && b.sentMbps >= 0.9 * mbps) oursLossless = std::max(oursLossless, mbps);
    if (c.ok && c.lost == 0 && c.sentMbps >= 0.9 * mbps) iperfLossless = std::max(iperfLossless, mbps);
    std::this_thread::sleep_for(300ms);
  }
  std::printf("(* the receiver stopped the stream: more than 5 %% of a step missing)\n");
  if (iperfServer > 0) {
    ::kill(iperfServer, SIGTERM);
    ::waitpid(iperfServer, nullptr, 0);
  }
  std::printf("\nhighest lossless rate reached: testStream %d Mbit/s from zavro-diagd, %d Mbit/s from 1 ms bursts; "
              "iperf3 %d Mbit/s\n",
              diagdLossless, oursLossless, iperfLossless);
  std::printf("goals: lossless at 500 Mbit/s %s; within 10 %% of iperf3 %s\n", oursLossless >= 500 ? "met" : "missed",
              oursLossless >= 0.9 * iperfLossless ? "met" : "missed");
  return 0;
}
