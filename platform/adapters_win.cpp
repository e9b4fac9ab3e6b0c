// The adapter table from IP Helper's GetAdaptersAddresses (IPv4 family,
// gateways included).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/adapters.h"
#include "platform/win_text.h"

namespace zv::platform {

std::vector<AdapterInfo> adapterAddrs() {
  std::vector<AdapterInfo> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The table can grow between the size query and the next call, so the
  // call is repeated with the size reported, three calls at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    buf.assign(size, 0);
    rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_GATEWAYS, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    if (rc != ERROR_BUFFER_OVERFLOW) break;
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    AdapterInfo info;
    info.friendlyName = a->FriendlyName ? win::narrow(a->FriendlyName) : "";
    info.description = a->Description ? win::narrow(a->Description) : "";
    info.ifType = a->IfType;
    info.operStatus = static_cast<uint32_t>(a->OperStatus);
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa) continue;
      IPAddr ip;
      if (sa->sa_family == AF_INET) {
        std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
      } else if (sa->sa_family == AF_INET6) {
        ip.v6 = true;
        std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
      } else {
        continue;
      }
      info.unicast.push_back(ip);
    }
    info.hasGateway = a->FirstGatewayAddress != nullptr;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace zv::platform
