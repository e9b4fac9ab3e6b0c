// The adapter table from getifaddrs, sysfs and /proc/net/route, mapped onto
// the fields and interface-type numbers that IP Helper gives on Windows.
#include <ifaddrs.h>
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

std::string readLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line;
}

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
void classify(const std::string& dev, AdapterInfo& a) {
  const std::string base = "/sys/class/net/" + dev;
  int arphrd = std::atoi(readLine(base + "/type").c_str());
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
  std::ifstream f("/proc/net/route");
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
  std::vector<std::string> order;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_name) continue;
    std::string name = p->ifa_name;
    // Aliases ("eth0:1") belong to their device.
    std::string dev = name.substr(0, name.find(':'));
    auto it = std::find_if(out.begin(), out.end(), [&](const AdapterInfo& a) { return a.friendlyName == dev; });
    if (it == out.end()) {
      AdapterInfo a;
      a.friendlyName = dev;
      classify(dev, a);
      std::string state = readLine("/sys/class/net/" + dev + "/operstate");
      bool running = (p->ifa_flags & IFF_UP) && (p->ifa_flags & IFF_RUNNING);
      // Tunnels and loopback report "unknown": their flags tell.
      a.operStatus = (state == "up" || (state == "unknown" && running)) ? kOperUp : kOperDown;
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
