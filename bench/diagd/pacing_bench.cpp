// How evenly zavro-diagd paces its stepped stream, beside iperf3 in UDP mode
// at the same rates and packet size, in the same run on the same machine.
//
// Per step of a 10..50 Mbit/s, 5-step, 6 s stream of 1392-byte datagrams:
//   - the rate achieved, from the packets' own send times (sender side)
//     and from their arrival times (receiver side), against the asked rate;
//   - the longest gap between two arriving data packets;
//   - the interarrival jitter (RFC 3550 style, what iperf3 reports).
// Goals: rate within 2 % of the asked rate, longest gap below 5 ms.
//
// Usage: zv_bench_diagd_pacing [--runs N] [--no-iperf]
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/server/wire.h"
#include "tests/support/diagd/diagd_process.h"

namespace {

using namespace std::chrono_literals;
using zv::test::UdpClient;
namespace proto = zv::proto;

// The test id sent with the hello, start and keepalives and passed to Accept with every datagram
// received.
constexpr const char* kID = "benchpacing1";

// One step's figures: rates in Mbit/s, gaps and jitter in ms; sent comes from the server's finish
// packet and stays 0 when none arrived.
struct StepFig {
  double askedMbps = 0;
  double sendMbps = 0;
  double recvMbps = 0;
  double maxGapMs = 0;      // between arrivals
  double maxSendGapMs = 0;  // between the send times the packets carry
  double jitterMs = 0;
  std::uint32_t sent = 0, recv = 0;
};

std::int64_t nowNs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Sends a hello to port 48000 and waits up to 700 ms for the cookie. It then sends a start
// carrying that cookie and keeps sending keepalives every 100 ms while this thread receives.
// Returns nullopt only when no usable cookie arrives.
std::optional<std::vector<StepFig>> diagdRun(const zv::test::DiagdProcess& d, const proto::StreamParams& prm) {
  UdpClient u(d.addr());
  u.sendTo(d.addr(), 48000, proto::BuildStreamHello(kID));
  auto c = u.recvKind(proto::kCookie, kID, 700ms);
  if (!c || !proto::Cookie(*c)) return std::nullopt;
  auto cookie = *proto::Cookie(*c);
  u.sendTo(d.addr(), 48000, proto::BuildStreamStart(kID, cookie, prm));
  // ka is declared after u, so it is stopped and joined before u is destroyed; it sends on the
  // same socket the loop below receives on.
  std::jthread ka([&](std::stop_token st) {
    for (std::uint32_t n = 1; !st.stop_requested(); ++n) {
      std::this_thread::sleep_for(100ms);
      u.sendTo(d.addr(), 48000, proto::BuildKeepalive(kID, n, cookie));
    }
  });

  // The measuring side must not be what stalls: like the server's sender,
  // the receiving thread asks for the lowest real-time priority (ignored
  // without the right to it).
  sched_param sp{};
  sp.sched_priority = 1;
  // rt remembers whether the change took effect, so the policy is restored only then.
  bool rt = ::pthread_setschedparam(::pthread_self(), SCHED_RR, &sp) == 0;
  const int steps = prm.NSteps();
  struct Acc {
    std::uint32_t n = 0;
    std::int64_t firstSend = 0, lastSend = 0, firstArr = 0, lastArr = 0, prevArr = 0, prevSend = 0;
    double maxGap = 0, maxSendGap = 0, jitter = 0;
  };
  std::vector<Acc> acc(static_cast<std::size_t>(steps));
  std::optional<std::vector<std::uint32_t>> perStep;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(prm.DurationMs + 3000);
  std::int64_t prevArrAll = 0, prevSendAll = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Until a finish packet arrives the loop waits up to 1.5 s for each datagram, covering the
    // stream's start; afterwards 300 ms of silence ends it, while repeated finishes are still
    // read.
    auto b = u.recv(perStep ? 300ms : 1500ms);
    if (!b) break;
    // Stamped straight after the read, before parsing, so parse time does not widen the gaps.
    std::int64_t arr = nowNs(std::chrono::system_clock::now());
    auto p = proto::Accept(*b, kID);
    if (!p) continue;
    if (p->Type == proto::kFinish) {
      perStep = proto::FinishSteps(*b);
      continue;
    }
    if (p->Type != proto::kData) continue;
    // A step number past the last one is counted in the last step instead of indexing out of
    // range.
    auto& a = acc[std::min<std::size_t>(proto::DataStep(*b), acc.size() - 1)];
    std::int64_t sent = static_cast<std::int64_t>(proto::DataTime(*b));
    if (a.n == 0) {
      a.firstSend = sent;
      a.firstArr = arr;
    } else {
      // RFC 3550 interarrival jitter: smoothed change of transit time.
      double dTransit = std::fabs(static_cast<double>((arr - a.prevArr) - (sent - a.prevSend)));
      // J moves a sixteenth of the way toward each new D: from J = 0, D = 160,000 ns gives J =
      // 10,000 ns, shown as 0.01 ms.
      a.jitter += (dTransit - a.jitter) / 16.0;
    }
    // Gaps run across step boundaries, so a pause between steps counts against the later step; 0
    // marks that no packet has arrived yet.
    if (prevArrAll != 0) a.maxGap = std::max(a.maxGap, static_cast<double>(arr - prevArrAll));
    if (prevSendAll != 0) a.maxSendGap = std::max(a.maxSendGap, static_cast<double>(sent - prevSendAll));
    prevArrAll = arr;
    prevSendAll = sent;
    a.prevArr = a.lastArr = arr;
    a.prevSend = a.lastSend = sent;
    ++a.n;
  }
  ka.request_stop();
  // Back to the normal policy, so later work on this thread, including the iperf3 clients started
  // by popen, does not inherit real-time priority.
  if (rt) {
    sp.sched_priority = 0;
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &sp);
  }
  std::vector<StepFig> out;
  for (int i = 0; i < steps; ++i) {
    const Acc& a = acc[static_cast<std::size_t>(i)];
    StepFig f;
    f.askedMbps = prm.StepKbps(i) / 1000.0;
    f.recv = a.n;
    f.sent = perStep && perStep->size() > static_cast<std::size_t>(i) ? (*perStep)[static_cast<std::size_t>(i)] : 0;
    // n packets span n - 1 intervals.
    if (a.n > 1 && a.lastSend > a.firstSend) f.sendMbps = (a.n - 1) * prm.PacketSize * 8.0 / (a.lastSend - a.firstSend) * 1e3;
    // Same formula on arrival times: 1001 packets of 1392 bytes over 1,113,600,000 ns give 1000 ×
    // 11136 bits / 1,113,600,000 ns × 1e3 = 10 Mbit/s, since bits per nanosecond times 1000 is
    // Mbit/s.
    if (a.n > 1 && a.lastArr > a.firstArr) f.recvMbps = (a.n - 1) * prm.PacketSize * 8.0 / (a.lastArr - a.firstArr) * 1e3;
    f.maxGapMs = a.maxGap / 1e6;
    f.maxSendGapMs = a.maxSendGap / 1e6;
    f.jitterMs = a.jitter / 1e6;
    out.push_back(f);
  }
  return out;
}

struct IperfFig {
  double sendMbps = 0, recvMbps = 0, jitterMs = 0, lostPct = 0;
  bool ok = false;
};

// Sends rate × seconds / 8 bytes, so 10 Mbit/s over 1.2 s gives 1,500,000. ok stays false if popen
// fails or the output is not JSON. It also stays false if the output lacks end or a field is
// missing or of the wrong type.
IperfFig iperfStep(const std::string& addr, double mbps, double seconds, int size) {
  IperfFig f;
  long long bytes = static_cast<long long>(mbps * 1e6 / 8 * seconds);
  std::string cmd = "iperf3 -c " + addr + " -p 5201 -u -b " + std::to_string(static_cast<long long>(mbps * 1000)) +
                    "K -l " + std::to_string(size) + " -n " + std::to_string(bytes) + " --json 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return f;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("end")) return f;
  try {
    f.sendMbps = j["end"]["sum"]["bits_per_second"].get<double>() / 1e6;
    f.jitterMs = j["end"]["sum"]["jitter_ms"].get<double>();
    f.lostPct = j["end"]["sum"]["lost_percent"].get<double>();
    f.recvMbps = j["end"]["sum_received"]["bits_per_second"].get<double>() / 1e6;
    f.ok = true;
  } catch (const std::exception&) {
  }
  return f;
}

// Signed percent error, 0 when nothing was asked: 49 against 50 gives -2.
double errPct(double got, double asked) { return asked > 0 ? (got - asked) / asked * 100 : 0; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  bool iperf = true;
  for (int i = 1; i < argc; ++i) {
    // A non-numeric or small count still gives one run.
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (!std::strcmp(argv[i], "--no-iperf")) iperf = false;
  }
  std::string addr = zv::test::uniqueLoopback();
  auto d = zv::test::DiagdProcess::start(addr, {"--udp-ports", "48000", "--tcp-ports", "48010"});
  if (!d.has_value()) {
    std::fprintf(stderr, "cannot start zavro-diagd: %s\n", d.error().text().c_str());
    return 1;
  }
  pid_t iperfServer = -1;
  if (iperf) {
    // The child silences its output and execs an iperf3 server on the same loopback address,
    // exiting 127 if exec fails; the parent waits 300 ms for it to listen, without checking.
    iperfServer = ::fork();
    if (iperfServer == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execlp("iperf3", "iperf3", "-s", "-B", addr.c_str(), "-p", "5201", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(300ms);
  }

  // The header's stream: 50000 kbit/s top, 6000 ms, 1392-byte datagrams, 5 steps.
  proto::StreamParams prm{50000, 6000, 1392, 5};
  const double stepSec = prm.StepDurationNs() / 1e9;
  std::printf("stream pacing on loopback %s: %u kbit/s top, %d steps of %.1f s, %u-byte datagrams\n", addr.c_str(),
              prm.Kbps, prm.NSteps(), stepSec, prm.PacketSize);
  std::printf("goals: rate within 2 %% of asked, longest gap < 5 ms\n");
  if (FILE* la = std::fopen("/proc/loadavg", "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, la)) std::printf("load average: %s", buf);
    std::fclose(la);
  }
  std::printf("gap = longest pause between arrivals; sgap = between the send times the packets carry\n\n");
  bool allOK = true;
  for (int run = 0; run < runs; ++run) {
    auto figs = diagdRun(*d, prm);
    if (!figs) {
      std::printf("run %d: no stream cookie\n", run + 1);
      allOK = false;
      continue;
    }
    std::printf("run %d\n", run + 1);
    std::printf("%6s | %-31s | %7s %7s %7s %6s | %-31s %7s %6s\n", "asked", "diagd send / recv Mbit/s (err%)",
                "gap ms", "sgap ms", "jit ms", "recv", "iperf3 send / recv Mbit/s (err%)", "jit ms", "loss%");
    for (const auto& f : *figs) {
      IperfFig ip;
      // iperf3 runs after the whole zavro-diagd stream, one step at a time; with --no-iperf, ip
      // keeps its zeros and shows as -.
      if (iperf) ip = iperfStep(addr, f.askedMbps, stepSec, prm.PacketSize);
      // Only zavro-diagd's figures decide the verdict: sender-side rate within 2 % and arrival gap
      // under 5 ms, so 49.2 asked 50 (-1.6 %) passes but a 5.0 ms gap misses.
      bool ok = std::fabs(errPct(f.sendMbps, f.askedMbps)) <= 2 && f.maxGapMs < 5;
      allOK = allOK && ok;
      char ipText[96] = "-";
      if (ip.ok) {
        std::snprintf(ipText, sizeof ipText, "%6.2f (%+5.2f) / %6.2f (%+5.2f)", ip.sendMbps,
                      errPct(ip.sendMbps, f.askedMbps), ip.recvMbps, errPct(ip.recvMbps, f.askedMbps));
      }
      std::printf("%6.1f | %6.2f (%+5.2f) / %6.2f (%+5.2f) | %7.3f %7.3f %7.4f %6u | %-31s %7.4f %6.2f  %s\n",
                  f.askedMbps, f.sendMbps, errPct(f.sendMbps, f.askedMbps), f.recvMbps, errPct(f.recvMbps, f.askedMbps),
                  f.maxGapMs, f.maxSendGapMs, f.jitterMs, f.recv, ipText, ip.jitterMs, ip.lostPct, ok ? "ok" : "MISS");
    }
    std::printf("\n");
  }
  // Positive only in the parent after a successful fork.
  if (iperfServer > 0) {
    ::kill(iperfServer, SIGTERM);
    ::waitpid(iperfServer, nullptr, 0);
  }
  std::printf("%s\n", allOK ? "all steps within the goals" : "some step missed a goal");
  // The verdict is only printed; the exit status is 0 either way.
  return 0;
}
