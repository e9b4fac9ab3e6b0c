// Site lists for the tests of which other sites get checked.
#pragma once

#include <string>
#include <vector>

#include "client/paths/peers.h"

namespace zv {

// n sites named site0.. on 10.0.0.0.. with the default API port.
inline std::vector<peerEntry> sites(int n) {
  std::vector<peerEntry> out;
  for (int i = 0; i < n; ++i) out.push_back({"site" + std::to_string(i), "10.0.0." + std::to_string(i), 8790});
  return out;
}

// A list as one comparable line: "name=host:port;" per site.
inline std::string show(const std::vector<peerEntry>& v) {
  std::string s;
  for (const auto& p : v) s += p.Name + "=" + p.Host + ":" + std::to_string(p.APIPort) + ";";
  return s;
}

}  // namespace zv
