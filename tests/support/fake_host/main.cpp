// zavro-fake-host: the fake streaming host as a process of its own, for
// scenario runs of the whole program (ZAVRO_TARGET pointing at it).
//
//   zavro-fake-host --bind ADDR [--port N] [--closed PORT]... [--no-http]
//                   [--status N] [--body TEXT] [--delay-ms N]
//
// Prints "ready" on stdout once every listener is up; runs until SIGTERM
// or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "fake_host.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: zavro-fake-host --bind ADDR [--port N] [--closed PORT]... [--no-http]\n"
               "                       [--status N] [--body TEXT] [--delay-ms N]\n");
  return 2;
}

bool toInt(const char* s, int& out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != 0 || v < 0 || v > 65535) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zv::testpeer::FakeHostOptions opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    int n = 0;
    if (a == "--bind" && (v = next())) {
      opt.bind = v;
    } else if (a == "--port" && (v = next()) && toInt(v, n)) {
      opt.httpPort = n;
    } else if (a == "--closed" && (v = next()) && toInt(v, n)) {
      opt.closedPorts.push_back(n);
    } else if (a == "--no-http") {
      opt.http = false;
    } else if (a == "--status" && (v = next()) && toInt(v, n)) {
      opt.status = n;
    } else if (a == "--body" && (v = next())) {
      opt.body = v;
    } else if (a == "--delay-ms" && (v = next()) && toInt(v, n)) {
      opt.delay = std::chrono::milliseconds(n);
    } else {
      return usage();
    }
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  auto host = zv::testpeer::FakeStreamHost::start(opt);
  if (!host.has_value()) {
    std::fprintf(stderr, "zavro-fake-host: %s\n", host.error().text().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::fprintf(stderr, "zavro-fake-host: listening on %s, ports %d %d %d\n", opt.bind.c_str(), opt.httpPort - 5,
               opt.httpPort, opt.httpPort + 21);
  while (!gStop) ::usleep(100 * 1000);
  return 0;
}
