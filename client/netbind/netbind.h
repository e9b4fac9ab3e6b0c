// Interface choice and binding: which local interfaces to offer, the
// process-wide binding, and the bound primitives every check uses (TCP and
// UDP sockets, the shared HTTP client, name lookup).
//
// Sections: interface list; binding state; bound sockets and lookup;
// shared HTTP client and getJSON.
//
// Binding contract: setIface/setBind are called only while no check runs
// (the interface choice is disabled during a run); readers take a snapshot
// at each request, so a request never sees half a change.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "client/report/json_read.h"
#include "client/report/model.h"
#include "platform/adapters.h"
#include "platform/net.h"

namespace zv {

// ---- interface list ----------------------------------------------------

// The interfaces worth offering, the current default first.
std::vector<NetIface> listIfaces();

// listIfaces without the system: the selection and ordering rules applied
// to a given adapter table and default source address ("" when none).
std::vector<NetIface> ifacesFrom(const std::vector<platform::AdapterInfo>& table, const std::string& defaultSrc);

// "кабель", "Wi-Fi", "мобильная сеть", "VPN", "виртуальная" or "другое".
std::string ifaceKind(const platform::AdapterInfo& a);

// The adapter's first usable IPv4 address (IPv4 or IPv4-mapped, not
// 169.254.0.0/16), dotted; "" when it has none.
std::string ipv4Of(const platform::AdapterInfo& a);

// Text of the choice list: "Name — Kind, IP" and " (сейчас основная)".
std::string Label(const NetIface& i);

// The local address the system picks towards the internet, found by a UDP
// socket "connected" to a public resolver's port 53 (nothing is sent);
// "" on any failure.
std::string defaultSrcIP();

// ---- binding state -----------------------------------------------------

// Makes i the current interface (none: the system chooses) and rebinds.
void setIface(const std::optional<NetIface>& i);

// Sets the bind address from a text (IPv4 or IPv4-mapped; anything else
// unbinds) and replaces the shared HTTP client.
void setBind(const std::string& addr);

std::optional<NetIface> currentIface();
std::optional<std::array<uint8_t, 4>> bindAddr();

// ---- bound sockets and lookup ------------------------------------------

// TCP connection from the bind address (when set). network "tcp4" accepts
// only IPv4 (a host name resolves to its IPv4 addresses), "tcp" both.
// hostPort is "host:port" or "[v6]:port".
Result<platform::Socket> dialTCP(const std::string& network, const std::string& hostPort,
                                 std::chrono::milliseconds timeout);

// Connected IPv4 UDP socket from the bind address (when set), any port.
Result<platform::Socket> dialUDP(const std::string& ip, int port);

// The system resolver; never bound to the chosen interface.
Result<std::vector<std::string>> lookupHost(const std::string& host);

// ---- shared HTTP client ------------------------------------------------

// One immutable client configuration; setBind swaps in a new one.
struct HttpClientConfig {
  std::optional<std::array<uint8_t, 4>> bind;  // local address, any port
  bool useEnvProxy = true;                     // proxy from the environment
  std::chrono::milliseconds overall{8000};
  std::chrono::milliseconds connect{0};        // 0: the library default
  std::chrono::milliseconds tlsHandshake{0};   // 0: no separate limit
};

std::shared_ptr<const HttpClientConfig> httpClient();

struct HttpResponse {
  long status = 0;
  std::string body;         // at most bodyLimit bytes
  bool truncated = false;   // the body was longer than bodyLimit
};

// GET with the shared client as it is at the call. A transport error is an
// Error with the library's message; any HTTP status is a success.
Result<HttpResponse> httpGet(const std::string& url, size_t bodyLimit);
// The same with a given configuration instead of the shared one.
Result<HttpResponse> httpGetWith(const HttpClientConfig& cfg, const std::string& url, size_t bodyLimit);

inline constexpr size_t kJSONLimit = 1 << 20;

// GET url; status 200 required ("HTTP %d" otherwise); the first 1 MiB of the
// body decoded as one JSON value into out.
Result<std::string> getJSONBody(const std::string& url);
template <class T>
Status getJSON(const std::string& url, T& out) {
  auto body = getJSONBody(url);
  if (!body.has_value()) return unexpected(body.error());
  return json::decode(*body, out);
}

}  // namespace zv
