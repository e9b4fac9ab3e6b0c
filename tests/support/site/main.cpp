// zavro-site-stub: the site stand-in as a program, for end-to-end runs.
//   zavro-site-stub [--host 127.0.0.1] [--port 0] [--tls] [--poll pending,pending,ok] [--user NAME]
// Prints "site <base URL>" (and "ca <file>" with --tls) on one line each, then
// serves until SIGINT or SIGTERM. Only loopback hosts are accepted.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/site/site_stub.h"

namespace {

std::vector<std::string> splitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(',', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

int usage() {
  std::fprintf(stderr, "usage: zavro-site-stub [--host 127.x.y.z] [--port N] [--tls] [--poll a,b,ok] [--user NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zv::test::SiteStub::Options opts;
  bool tls = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--tls") {
      tls = true;
    } else if (a == "--host" || a == "--port" || a == "--poll" || a == "--user") {
      const char* v = next();
      if (!v) return usage();
      if (a == "--host") opts.host = v;
      if (a == "--port") opts.port = std::atoi(v);
      if (a == "--poll") opts.pollScript = splitComma(v);
      if (a == "--user") opts.user = v;
    } else {
      return usage();
    }
  }
  if (opts.host.rfind("127.", 0) != 0) {
    std::fprintf(stderr, "zavro-site-stub: only 127.0.0.0/8 addresses are served\n");
    return 2;
  }
  if (tls) {
    auto certs = zv::test::makeTestCerts(zv::test::testScratchDir());
    if (!certs.has_value()) {
      std::fprintf(stderr, "zavro-site-stub: %s\n", certs.error().text().c_str());
      return 1;
    }
    opts.tls = *certs;
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the server threads start

  auto stub = zv::test::SiteStub::start(opts);
  if (!stub.has_value()) {
    std::fprintf(stderr, "zavro-site-stub: %s\n", stub.error().text().c_str());
    return 1;
  }
  std::printf("site %s\n", (*stub)->baseURL().c_str());
  if (opts.tls) std::printf("ca %s\n", opts.tls->caFile.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  stub->reset();
  if (opts.tls) {
    std::error_code ec;
    std::filesystem::remove_all(opts.tls->dir, ec);  // the throw-away CA goes with the stub
  }
  return 0;
}
