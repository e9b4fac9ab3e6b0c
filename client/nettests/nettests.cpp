// The network half of a check run.
#include <cstdlib>

#include "base/deploy.h"
#include "client/netbind/netbind.h"
#include "client/paths/path_run.h"
#include "client/paths/peers.h"
#include "client/probes/target.h"
#include "client/report/format.h"
#include "client/nettests/nettests.h"
#include "platform/random.h"
#include "proto/proto.h"

namespace zv {
namespace {

constexpr char kIDAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
static_assert(sizeof kIDAlphabet - 1 == 32);

std::string trimBlanks(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

template <class T>
std::vector<int64_t> widen(const std::vector<T>& v) {
  return std::vector<int64_t>(v.begin(), v.end());
}

}  // namespace

std::string newTestID() {
  uint8_t raw[12] = {};
  if (!platform::randomBytes(raw).has_value()) {
    // The system's random source does not fail in practice; should it, a
    // fixed ID still lets the run go on (the server keeps runs apart less
    // well, nothing worse).
    return "zzzzzzzzzzzz";
  }
  std::string id(12, 'a');
  for (size_t i = 0; i < 12; ++i) id[i] = kIDAlphabet[raw[i] % 32];
  return id;
}

std::string resolve(const std::string& host, const std::string& fallbackIP) {
  if (platform::parseIP(host)) return host;
  auto addrs = lookupHost(host);
  if (addrs.has_value()) {
    for (const auto& a : *addrs) {
      auto ip = platform::parseIP(a);
      if (!ip) continue;
      if (auto v4 = ip->asV4()) return platform::ipv4Text(*v4);
    }
  }
  return fallbackIP;
}

std::string resolve(const std::string& host) { return resolve(host, deploy::kDiagFallbackIP); }

netConfig defaultNetConfig() {
  netConfig c;
  c.siteHost = deploy::kSiteHost;
  c.siteURL = deploy::kSiteBaseURL;
  const char* env = std::getenv("ZAVRO_DIAG_HOST");
  if (env && *env) {
    c.diagHosts = {env};
  } else {
    c.diagHosts = {deploy::kDiagHost, deploy::kDiagFallbackIP};
  }
  c.fallbackIP = deploy::kDiagFallbackIP;
  c.apiPort = kDiagAPIPort;
  return c;
}

NetResults runNetTests(const std::string& target, const Progress& progress) {
  return runNetTestsWith(defaultNetConfig(), target, progress);
}

NetResults runNetTestsWith(const netConfig& cfg, const std::string& target, const Progress& progressIn) {
  const Progress progress = progressIn ? progressIn : Progress([](const std::string&) {});
  NetResults res;
  // 1. identity of the run and the binding it runs under
  res.TestID = newTestID();
  res.Via = currentIface();

  // 2. name resolution of the site
  progress("Проверка DNS");
  if (auto dns = lookupHost(cfg.siteHost); dns.has_value()) {
    res.DNSOK = true;
  } else {
    res.DNSError = shortErr(dns.error());
  }

  // 3. the site answers at all (body not read)
  progress("Проверка сайта ZAVRO");
  if (auto site = httpGet(cfg.siteURL, 0); site.has_value()) {
    res.SiteOK = site->status < 500;
    if (!res.SiteOK) res.SiteError = strf("HTTP %d", static_cast<int>(site->status));
  } else {
    res.SiteError = shortErr(site.error());
  }

  // 4-5. hello over the candidates
  progress("Связь с сервером проверки");
  helloResp hello;
  for (const auto& cand : cfg.diagHosts) {
    helloResp attempt;
    auto st = getJSON(strf("http://%s/api/v1/hello", joinHostPort(cand, cfg.apiPort).c_str()), attempt);
    res.DiagAddr = cand;
    if (st.has_value()) {
      hello = std::move(attempt);
      res.DiagOK = true;
      res.PublicIP = hello.IP;
      res.DiagError.clear();
      break;
    }
    res.DiagError = shortErr(st.error());
  }
  res.DiagName = hello.Name;

  // 6. ports: each list falls back to the defaults on its own
  const auto udpPorts = hello.UDPPorts.empty() ? widen(proto::UDPPorts()) : hello.UDPPorts;
  const auto tcpPorts = hello.TCPPorts.empty() ? widen(proto::TCPPorts()) : hello.TCPPorts;

  // 7-8. where the probes go, and who may know what reached it
  const std::string probeHost = res.DiagOK ? res.DiagAddr : cfg.fallbackIP;
  const std::string probeAddr = resolve(probeHost, cfg.fallbackIP);
  std::vector<std::string> seenHosts{probeHost};
  seenHosts.insert(seenHosts.end(), cfg.diagHosts.begin(), cfg.diagHosts.end());

  // 9. the path run against the main server
  runPath("", probeAddr, seenHosts, cfg.apiPort, hello.Stream, udpPorts, tcpPorts, res.TestID, progress).moveInto(res);

  // 10. other sites, one after the other
  for (const peerEntry& p : peersFrom(hello)) {
    res.Peers.push_back(runPeer(p.Name, p.Host, p.APIPort, res.TestID, progress));
  }

  // 11. the gaming PC, when one was named
  const std::string tgt = trimBlanks(target);
  if (!tgt.empty()) {
    progress("Проверка ПК " + tgt);
    res.Target = testTarget(tgt);
  }

  return res;
}

}  // namespace zv
