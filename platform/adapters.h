// The adapter table: one entry per network adapter with the fields the
// interface choice needs. On Windows it is IP Helper's GetAdaptersAddresses;
// elsewhere getifaddrs, sysfs and the IPv4 routing table, mapped onto the
// same fields and the same interface-type numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net.h"

namespace zv::platform {

// Interface-type numbers (IANA ifType, as IP Helper reports them).
inline constexpr uint32_t kIfTypeOther = 1;
inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypePPP = 23;
inline constexpr uint32_t kIfTypeLoopback = 24;
inline constexpr uint32_t kIfTypePropVirtual = 53;
inline constexpr uint32_t kIfTypeWifi = 71;
inline constexpr uint32_t kIfTypeTunnel = 131;
inline constexpr uint32_t kIfTypeMobile = 243;
inline constexpr uint32_t kIfTypeMobileCdma = 244;

// Operational status numbers (IF_OPER_STATUS): 1 is up.
inline constexpr uint32_t kOperUp = 1;
inline constexpr uint32_t kOperDown = 2;

struct AdapterInfo {
  std::string friendlyName;
  std::string description;
  uint32_t ifType = kIfTypeOther;
  uint32_t operStatus = kOperDown;
  std::vector<IPAddr> unicast;  // in the system's order
  bool hasGateway = false;
};

// The IPv4 adapter table in the system's order. An empty table when the
// query fails.
std::vector<AdapterInfo> adapterAddrs();

}  // namespace zv::platform
