// zavro-diagd: flags, signals, run until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/diagd.h"
#include "server/options.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto opts = zv::diagd::parseOptions(args);
  if (!opts.has_value()) {
    std::fprintf(stderr, "zavro-diagd: %s\n", opts.error().text().c_str());
    return 2;
  }
  if (opts->Help) {
    std::fputs(zv::diagd::usage().c_str(), stdout);
    return 0;
  }
  // Signals are taken by sigwait below, never by a handler in some thread,
  // so shutdown runs in ordinary code: every thread joined, sockets closed.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  zv::diagd::Server server(*opts);
  if (auto st = server.start(); !st.has_value()) {
    std::fprintf(stderr, "zavro-diagd: %s\n", st.error().text().c_str());
    return 1;
  }
  zv::diagd::logLine("listening on " + opts->Bind + ": http " + std::to_string(opts->APIPort) + ", udp " +
                     std::to_string(opts->UDPPorts.size()) + " ports, tcp " + std::to_string(opts->TCPPorts.size()) +
                     " ports, stream " + (opts->Stream ? "on" : "off"));
  int sig = 0;
  sigwait(&set, &sig);
  zv::diagd::logLine(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
  server.stop();
  return 0;
}
