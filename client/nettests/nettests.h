// The network half of a check run: test ID, DNS and site checks, hello to
// the diagnostic server, the path run, the other sites and the gaming PC.
#pragma once

#include <string>
#include <vector>

#include "base/text.h"
#include "client/report/model.h"

namespace zv {

inline constexpr int kDiagAPIPort = 8790;

// Where a run goes. runNetTests fills it from the built-in deployment
// settings and the environment; tests give their own.
struct netConfig {
  std::string siteHost;                 // resolved by the DNS step
  std::string siteURL;                  // GET by the site step
  std::vector<std::string> diagHosts;   // hello candidates, in order
  std::string fallbackIP;               // probe address without a hello
  int apiPort = kDiagAPIPort;
};

// The built-in configuration: ZAVRO_DIAG_HOST (when set and not empty) as
// the only candidate, else the built-in host then its fallback address.
netConfig defaultNetConfig();

// Never fails; every failure is recorded in the result.
NetResults runNetTests(const std::string& target, const Progress& progress);
NetResults runNetTestsWith(const netConfig& cfg, const std::string& target, const Progress& progress);

// The text itself when it is an IP address; else the first IPv4 (or
// IPv4-mapped) result of the resolver; else fallbackIP.
std::string resolve(const std::string& host, const std::string& fallbackIP);
std::string resolve(const std::string& host);

// 12 characters of "abcdefghijkmnpqrstuvwxyz23456789" from the system's
// cryptographic random source.
std::string newTestID();

}  // namespace zv
