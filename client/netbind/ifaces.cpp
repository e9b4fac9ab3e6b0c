// Which interfaces to offer, their kind and label, and the default source
// address.
#include <algorithm>
#include <cctype>

#include "client/netbind/netbind.h"

namespace zv {
namespace {

// Any of these in the description or name marks a VPN adapter, whatever
// interface type it reports.
constexpr const char* kVPNWords[] = {"vpn",     "tap",    "tun",      "wireguard", "wintun", "openvpn",
                                     "amnezia", "outline", "zerotier", "tailscale", "hamachi", "radmin",
                                     "proton",  "nord",   "throne",   "sing-box",  "v2ray",  "clash"};
constexpr const char* kVirtualWords[] = {"virtual", "hyper-v", "vmware", "virtualbox"};

// A public resolver's address: the socket is only "connected" to its port
// 53 so the routing table picks a source address; nothing is sent.
constexpr const char* kPublicResolver = "8.8.8.8";

std::string lower(std::string s) {
  // ASCII only: the marker words are ASCII, and Cyrillic names must stay
  // intact byte for byte.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string ifaceKind(const platform::AdapterInfo& a) {
  const std::string text = lower(a.description + " " + a.friendlyName);
  for (const char* w : kVPNWords)
    if (text.find(w) != std::string::npos) return "VPN";
  switch (a.ifType) {
    case platform::kIfTypeEthernet: return "кабель";
    case platform::kIfTypePropVirtual:
    case platform::kIfTypeTunnel: return "VPN";
    case platform::kIfTypeWifi: return "Wi-Fi";
    case platform::kIfTypeMobile:
    case platform::kIfTypeMobileCdma: return "мобильная сеть";
    default: break;
  }
  for (const char* w : kVirtualWords)
    if (text.find(w) != std::string::npos) return "виртуальная";
  return "другое";
}

std::string ipv4Of(const platform::AdapterInfo& a) {
  for (const auto& ip : a.unicast) {
    auto v4 = ip.asV4();
    if (!v4) continue;
    if ((*v4)[0] == 169 && (*v4)[1] == 254) continue;
    return platform::ipv4Text(*v4);
  }
  return "";
}

std::string Label(const NetIface& i) {
  std::string s = i.Name + " — " + i.Kind + ", " + i.IP;
  if (i.Default) s += " (сейчас основная)";
  return s;
}

std::vector<NetIface> ifacesFrom(const std::vector<platform::AdapterInfo>& table, const std::string& defaultSrc) {
  std::vector<NetIface> out;
  for (const auto& a : table) {
    if (a.operStatus != platform::kOperUp || a.ifType == platform::kIfTypeLoopback) continue;
    std::string ip = ipv4Of(a);
    if (ip.empty()) continue;
    NetIface n;
    n.Name = a.friendlyName;
    n.Desc = a.description;
    n.Kind = ifaceKind(a);
    n.IP = ip;
    n.Gateway = a.hasGateway;
    n.Default = !defaultSrc.empty() && ip == defaultSrc;
    if (!(n.Gateway || n.Default)) continue;
    if (n.Kind == "виртуальная" && !n.Default) continue;
    out.push_back(std::move(n));
  }
  std::stable_sort(out.begin(), out.end(), [](const NetIface& x, const NetIface& y) { return x.Default && !y.Default; });
  return out;
}

std::string defaultSrcIP() {
  auto remote = platform::parseIP(kPublicResolver);
  if (!remote) return "";
  auto s = platform::connectSocket(platform::SockType::UDP, *remote, 53, std::nullopt, {});
  if (!s.has_value()) return "";
  auto local = s->localAddr();
  if (!local.has_value()) return "";
  auto v4 = local->first.asV4();
  if (!v4) return "";
  return platform::ipv4Text(*v4);
}

std::vector<NetIface> listIfaces() { return ifacesFrom(platform::adapterAddrs(), defaultSrcIP()); }

}  // namespace zv
