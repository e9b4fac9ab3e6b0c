// Wall time of a whole network check against a healthy local zavro-diagd,
// next to the protocol's own floor: the fixed pauses and waits that no
// implementation can skip. The goal is to stay within 5 % of the floor.
//
// Floor, per run against one server without the stream test:
//   UDP ports    4 sends x 60 ms, all ports at once        =  240 ms
//   sizes        4 sizes x 3 sends x 40 ms                  =  480 ms
//   quality      100 sends x 20 ms                          = 2000 ms
//   seen         the wait before asking                     =  300 ms
//                                                             3020 ms
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "client/nettests/nettests.h"
#include "client/probes/probes.h"
#include "tests/support/diagd/diagd_process.h"

namespace {

constexpr double kFloorMs = 240 + 480 + 2000 + 300;

std::optional<zv::test::DiagdProcess>& server() {
  static std::optional<zv::test::DiagdProcess> d;
  if (!d) {
    auto started = zv::test::DiagdProcess::start(zv::test::uniqueLoopback(), {"--no-stream"});
    if (started.has_value()) d.emplace(std::move(*started));
  }
  return d;
}

void setFloor(benchmark::State& state) {
  state.counters["floor_ms"] = kFloorMs;
}

// The network half in process, as the run task calls it.
void BM_NetworkHalf(benchmark::State& state) {
  auto& d = server();
  if (!d) {
    state.SkipWithError("zavro-diagd did not start");
    return;
  }
  zv::netConfig c;
  c.siteHost = "localhost";
  c.siteURL = "http://" + d->addr() + ":9/";
  c.diagHosts = {d->addr()};
  c.fallbackIP = d->addr();
  c.apiPort = d->apiPort();
  for (auto _ : state) {
    auto r = zv::runNetTestsWith(c, "", nullptr);
    if (!r.DiagOK || r.UDP.size() != d->udpPorts().size()) state.SkipWithError("the check did not reach the server");
  }
  setFloor(state);
}
BENCHMARK(BM_NetworkHalf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 27 UDP ports whose replies never come: the probes overlap, so the whole
// step lasts about one reply limit (1.5 s), not 27 of them. Floor: the
// receiver's first deadline, 1.5 s after it starts (the four sends and
// their pauses, 240 ms, fall inside it).
void BM_UDPPortsNoReplies(benchmark::State& state) {
  static auto d = zv::test::DiagdProcess::start(zv::test::uniqueLoopback(),
                                                {"--no-stream", "--drop-replies=3478,47998-48010,56998-57010"});
  if (!d.has_value()) {
    state.SkipWithError("zavro-diagd did not start");
    return;
  }
  std::vector<int64_t> ports(d->udpPorts().begin(), d->udpPorts().end());
  for (auto _ : state) {
    auto r = zv::testUDP(d->addr(), ports, "benchbenchbe");
    for (const auto& u : r)
      if (u.Recv != 0) state.SkipWithError("a reply came back");
  }
  state.counters["floor_ms"] = 1500;
}
BENCHMARK(BM_UDPPortsNoReplies)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

#ifdef ZV_CHECK_BIN
// The whole command-line program, report file included.
void BM_CommandLineCheck(benchmark::State& state) {
  auto& d = server();
  if (!d) {
    state.SkipWithError("zavro-diagd did not start");
    return;
  }
  ::setenv("ZAVRO_DIAG_HOST", d->addr().c_str(), 1);
  const std::string out = "/tmp/zv_check_bench_" + std::to_string(::getpid()) + ".json";
  const std::string cmd = std::string(ZV_CHECK_BIN) + " --cli " + out + " >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("zavro_check failed");
  }
  std::remove(out.c_str());
  setFloor(state);
}
BENCHMARK(BM_CommandLineCheck)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
