// Other sites: the list to check and the check of one site.
#include "client/paths/peers.h"

#include <cstdlib>

#include "client/netbind/netbind.h"
#include "client/report/format.h"
#include "platform/net.h"

namespace zv {

namespace {

std::vector<peerEntry> parsePeers(std::string_view text) {
  std::vector<peerEntry> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t semi = text.find(';', pos);
    if (semi == std::string_view::npos) semi = text.size();
    std::string_view piece = text.substr(pos, semi - pos);
    pos = semi + 1;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    HostPort hp;
    int port = 0;
    if (!splitHostPort(piece.substr(eq + 1), hp) || !parsePort(hp.port, port)) continue;
    out.push_back(peerEntry{std::string(piece.substr(0, eq)), hp.host, port});
  }
  return out;
}

}  // namespace

std::vector<peerEntry> peersFrom(const helloResp& hello, const std::optional<std::string>& envPeers) {
  if (envPeers && !envPeers->empty()) return parsePeers(*envPeers);
  std::vector<peerEntry> out = hello.Peers;
  if (out.size() > kMaxHelloPeers) out.resize(kMaxHelloPeers);
  return out;
}

std::vector<peerEntry> peersFrom(const helloResp& hello) {
  const char* env = std::getenv("ZAVRO_DIAG_PEERS");
  return peersFrom(hello, env ? std::optional<std::string>(env) : std::nullopt);
}

PeerResult runPeer(const std::string& name, const std::string& host, int64_t apiPort, const std::string& testID,
                   const Progress& progress) {
  PeerResult r;
  r.Name = name;
  r.Host = host;
  if (apiPort < 1 || apiPort > 65535) {
    r.Error = strf("invalid port %lld", static_cast<long long>(apiPort));
    return r;
  }
  const std::string prefix = "Сервер «" + name + "»: ";
  if (progress) progress(prefix + "связь");

  helloResp hello;
  Status st = getJSON(strf("http://%s/api/v1/hello", joinHostPort(host, static_cast<int>(apiPort)).c_str()), hello);
  if (!st.has_value()) {
    r.Error = shortErr(st.error());
    return r;
  }
  r.OK = true;
  r.PublicIP = hello.IP;
  // Other sites have no default ports: a site that names none is greeted
  // but not probed.
  if (hello.UDPPorts.empty() || hello.TCPPorts.empty()) return r;

  std::string addr = host;
  if (!platform::parseIP(host)) {
    auto found = lookupHost(host);
    // An unresolvable name stays as it is: each probe then records its own
    // failure to reach it.
    if (found.has_value() && !found->empty()) addr = found->front();
  }
  runPath(prefix, addr, {host}, static_cast<int>(apiPort), hello.Stream, hello.UDPPorts, hello.TCPPorts, testID,
          progress)
      .moveInto(r);
  return r;
}

}  // namespace zv
