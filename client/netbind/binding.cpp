// The process-wide binding and the bound primitives.
#include <mutex>

#include "base/text.h"
#include "client/netbind/netbind.h"

namespace zv {
namespace {

// Holds the current interface, its bind address and the HTTP configuration that goes with it.
// Until the first setBind, http is a default HttpClientConfig: no bind, proxy from the
// environment, an 8 s overall limit.
struct BindState {
  std::optional<NetIface> iface;
  std::optional<std::array<uint8_t, 4>> bind;
  std::shared_ptr<const HttpClientConfig> http = std::make_shared<const HttpClientConfig>();
};

// Writes happen only between runs, but a mutex costs nothing here and keeps
// a stray concurrent read well defined.
std::mutex& stateMu() {
  // Function-local statics are built on first use, and C++ makes that first initialisation
  // race-free.
  static std::mutex mu;
  return mu;
}
BindState& state() {
  static BindState s;
  return s;
}

// Splits "host:port" into its two parts and parses the port. For example, "example.org:443" gives
// ("example.org", 443). A text without a port or with a bad port yields an error naming the
// address.
Result<std::pair<std::string, int>> hostAndPort(const std::string& hp) {
  HostPort parts;
  int port = 0;
  if (!splitHostPort(hp, parts)) return unexpected(Error("address " + hp + ": missing port"));
  if (!parsePort(parts.port, port)) return unexpected(Error("address " + hp + ": invalid port"));
  return std::make_pair(parts.host, port);
}

// The bind address as a platform IPv4 address. nullopt when unbound, so connectSocket then lets
// the system choose the source.
std::optional<platform::IPAddr> bindIP() {
  auto b = bindAddr();
  if (!b) return std::nullopt;
  return platform::IPAddr::v4((*b)[0], (*b)[1], (*b)[2], (*b)[3]);
}

}  // namespace

// The lock is released before setBind, which takes it again itself. No interface passes "", which
// parses as no IP and so unbinds.
void setIface(const std::optional<NetIface>& i) {
  {
    std::lock_guard lk(stateMu());
    state().iface = i;
  }
  setBind(i ? i->IP : "");
}

void setBind(const std::string& addr) {
  // A fresh config is built on every call instead of changing the shared one. Requests still
  // holding the previous shared_ptr keep a consistent snapshot.
  auto cfg = std::make_shared<HttpClientConfig>();
  std::optional<std::array<uint8_t, 4>> bind;
  if (auto ip = platform::parseIP(addr)) bind = ip->asV4();
  cfg->bind = bind;
  cfg->useEnvProxy = false;
  cfg->overall = std::chrono::seconds(8);
  cfg->connect = std::chrono::seconds(8);
  cfg->tlsHandshake = std::chrono::seconds(8);
  // bind and http are replaced under one lock, so bindAddr and httpClient never disagree.
  std::lock_guard lk(stateMu());
  state().bind = bind;
  state().http = std::move(cfg);
}

std::optional<NetIface> currentIface() {
  std::lock_guard lk(stateMu());
  return state().iface;
}

std::optional<std::array<uint8_t, 4>> bindAddr() {
  std::lock_guard lk(stateMu());
  return state().bind;
}

std::shared_ptr<const HttpClientConfig> httpClient() {
  std::lock_guard lk(stateMu());
  return state().http;
}

Result<platform::Socket> dialTCP(const std::string& network, const std::string& hostPort,
                                 std::chrono::milliseconds timeout) {
  if (network != "tcp" && network != "tcp4") return unexpected(Error("dial " + network + ": unknown network"));
  // One deadline, fixed before name resolution, covers every connect attempt below.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ASSIGN_OR_RETURN(auto hp, hostAndPort(hostPort));
  const auto local = bindIP();
  std::vector<platform::IPAddr> cands;
  // A literal IP is the only candidate. Otherwise every resolved address that parses is tried, in
  // resolver order.
  if (auto ip = platform::parseIP(hp.first)) {
    cands.push_back(*ip);
  } else {
    ASSIGN_OR_RETURN(auto addrs, platform::lookupHostAddrs(hp.first));
    for (const auto& a : addrs)
      if (auto ip = platform::parseIP(a)) cands.push_back(*ip);
  }
  std::optional<Error> last;
  bool any = false;
  for (auto ip : cands) {
    // Rebuilding an IPv4 or IPv4-mapped address as plain IPv4 makes it pass the v6 check below.
    if (auto v4 = ip.asV4()) ip = platform::IPAddr::v4((*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
    // An IPv4 bind address can only reach IPv4 peers.
    if (ip.v6 && (network == "tcp4" || local)) continue;
    any = true;
    auto s = platform::connectSocket(platform::SockType::TCP, ip, hp.second, local, deadline);
    if (s.has_value()) return s;
    last = s.error();
    // A timeout means the shared deadline is spent, so no further candidate is tried. Other errors
    // move on to the next address.
    if (last->is(ErrCode::Timeout)) break;
  }
  // any stays false when there were no candidates or all were skipped as IPv6, and last is then
  // unset. This check must come before *last is used.
  if (!any) return unexpected(Error("dial " + network + " " + hostPort + ": no suitable address"));
  return unexpected(*last);
}

// Only IPv4 or IPv4-mapped targets are accepted. An empty deadline is passed to connectSocket.
Result<platform::Socket> dialUDP(const std::string& ip, int port) {
  auto addr = platform::parseIP(ip);
  if (!addr) return unexpected(Error("dial udp " + joinHostPort(ip, port) + ": not an IP address"));
  auto v4 = addr->asV4();
  if (!v4) return unexpected(Error("dial udp " + joinHostPort(ip, port) + ": not an IPv4 address"));
  return platform::connectSocket(platform::SockType::UDP, platform::IPAddr::v4((*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]),
                                 port, bindIP(), {});
}

Result<std::vector<std::string>> lookupHost(const std::string& host) { return platform::lookupHostAddrs(host); }

}  // namespace zv
