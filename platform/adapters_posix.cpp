// The adapter table from getifaddrs, sysfs and /proc/net/route, mapped onto
// the fields and interface-type numbers that IP Helper gives on Windows.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/adapters.h"

namespace zv::platform {
namespace {

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Basename of the driver the device is bound to ("e1000e", "iwlwifi").
std::string driverName(const std::string& dev) {
  char buf[512];
  ssize_t n = ::readlink(("/sys/class/net/" + dev + "/device/driver").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  const char* slash = std::strrchr(buf, '/');
  return slash ? slash + 1 : buf;
}

// ARPHRD numbers (linux/if_arp.h) to IANA interface types. An Ethernet-like
// device without a hardware device behind it (veth, bridge, container
// links) is a software adapter: "other", described as virtual, which is
// how such adapters read on Windows too.
// arphrd comes from the link-layer entry of getifaddrs, which answers for
// the calling thread's network namespace; sysfs shows the namespace it was
// mounted in, so it is asked only about hardware, which lives there.
void classify(const std::string& dev, int arphrd, AdapterInfo& a) {
  const std::string base = "/sys/class/net/" + dev;
  bool hw = exists(base + "/device");
  std::string drv = driverName(dev);
  switch (arphrd) {
    case 1:  // ARPHRD_ETHER
      if (exists(base + "/wireless") || exists(base + "/phy80211")) {
        a.ifType = kIfTypeWifi;
      } else if (hw) {
        a.ifType = kIfTypeEthernet;
      } else {
        a.ifType = kIfTypeOther;
      }
      break;
    case 772:  // ARPHRD_LOOPBACK
      a.ifType = kIfTypeLoopback;
      break;
    case 512:  // ARPHRD_PPP
      a.ifType = kIfTypePPP;
      break;
    case 768: case 769: case 776: case 778: case 823:  // ipip, ip6tnl, sit, gre, ip6gre
    case 65534:                                         // ARPHRD_NONE: tun, wireguard
      a.ifType = kIfTypeTunnel;
      break;
    case 519:  // ARPHRD_RAWIP: mobile broadband modems
      a.ifType = kIfTypeMobile;
      break;
    default:
      a.ifType = kIfTypeOther;
  }
  if (!drv.empty()) {
    a.description = drv;
  } else if (!hw) {
    a.description = "virtual " + dev;
  } else {
    a.description = dev;
  }
}

// Interfaces that carry an IPv4 route through a gateway.
std::set<std::string> gatewayIfaces() {
  std::set<std::string> out;
  // The calling thread's namespace, which may differ from the process's.
  std::ifstream f("/proc/thread-self/net/route");
  if (!f) f.open("/proc/net/route");
  std::string line;
  std::getline(f, line);  // header
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string iface, dest, gw;
    unsigned flags = 0;
    in >> iface >> dest >> gw >> std::hex >> flags;
    if (!in) continue;
    constexpr unsigned kRtfUp = 0x1, kRtfGateway = 0x2;
    if ((flags & kRtfUp) && (flags & kRtfGateway) && gw != "00000000") out.insert(iface);
  }
  return out;
}

}  // namespace

std::vector<AdapterInfo> adapterAddrs() {
  std::vector<AdapterInfo> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  const auto gws = gatewayIfaces();
  // Link-layer types first: one AF_PACKET entry per device.
  std::vector<std::pair<std::string, int>> hatypes;
  for (ifaddrs* p = list; p; p = p->ifa_next)
    if (p->ifa_name && p->ifa_addr && p->ifa_addr->sa_family == AF_PACKET)
      hatypes.emplace_back(p->ifa_name, reinterpret_cast<const sockaddr_ll*>(p->ifa_addr)->sll_hatype);
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_name) continue;
    std::string name = p->ifa_name;
    // Aliases ("eth0:1") belong to their device.
    std::string dev = name.substr(0, name.find(':'));
    auto it = std::find_if(out.begin(), out.end(), [&](const AdapterInfo& a) { return a.friendlyName == dev; });
    if (it == out.end()) {
      AdapterInfo a;
      a.friendlyName = dev;
      int arphrd = 0;
      for (const auto& [n, t] : hatypes)
        if (n == dev) arphrd = t;
      classify(dev, arphrd, a);
      // IFF_RUNNING is the kernel's "operationally up" (or unknown, as
      // tunnels and loopback report it), which is what Windows calls up.
      bool running = (p->ifa_flags & IFF_UP) && (p->ifa_flags & IFF_RUNNING);
      a.operStatus = running ? kOperUp : kOperDown;
      a.hasGateway = gws.count(dev) > 0;
      out.push_back(std::move(a));
      it = out.end() - 1;
    }
    if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
      IPAddr ip;
      std::memcpy(ip.bytes.data(), &sin->sin_addr, 4);
      it->unicast.push_back(ip);
    }
  }
  ::freeifaddrs(list);
  // The table is an IPv4 table, as on Windows: adapters without an IPv4
  // address still appear, with no unicast entries.
  return out;
}

}  // namespace zv::platform
