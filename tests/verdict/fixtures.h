// Small report fixtures: a PC and a network result on which no rule fires,
// and builders for probe results.
#pragma once

#include <string>

#include "client/report/model.h"

namespace zv::testing {

// The service's own client installed, no firewall profile on, nothing else.
inline PCInfo quietPC() {
  PCInfo pc;
  pc.Moonlight.Installed = true;
  pc.Moonlight.ZAVRO = true;
  pc.Moonlight.Name = "Клиент ZAVRO с микрофоном";
  pc.Moonlight.Path = "C:\\Games\\ZAVRO\\Moonlight.exe";
  pc.Moonlight.Version = "1.0";
  return pc;
}

// DNS, site and hello fine; no probe ran.
inline NetResults quietNet() {
  NetResults n;
  n.DNSOK = n.SiteOK = n.DiagOK = true;
  return n;
}

inline UDPResult udp(int64_t port, int64_t recv, int64_t seen = 0, std::string mapped = "") {
  UDPResult u;
  u.Port = port;
  u.Sent = 4;
  u.Recv = recv;
  u.ServerSeen = seen;
  u.MappedIP = std::move(mapped);
  return u;
}

inline TCPResult tcp(int64_t port, bool ok) {
  TCPResult t;
  t.Port = port;
  t.OK = ok;
  return t;
}

inline Route route(std::string iface, int64_t metric) { return Route{std::move(iface), "192.168.1.1", metric}; }

inline Adapter adapter(std::string name, std::string desc, std::string status, int64_t mtu, std::string vpn = "") {
  return Adapter{std::move(name), std::move(desc), std::move(status), "1 Gbps", mtu, std::move(vpn)};
}

inline FwRule fwRule(std::string name, std::string action, std::string profile, std::string protocol = "UDP",
                     bool enabled = true, std::string program = "C:\\Games\\ZAVRO\\Moonlight.exe",
                     std::string direction = "Inbound") {
  return FwRule{std::move(name), std::move(program), std::move(action), std::move(direction),
                enabled,         std::move(profile), std::move(protocol)};
}

}  // namespace zv::testing
