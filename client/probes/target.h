// The check of the player's gaming PC: does its name resolve, do its
// streaming host's TCP ports accept connections, does its information page
// answer like a streaming host.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "client/report/model.h"

namespace zv {

inline constexpr int kTargetDefaultPort = 47989;
inline constexpr auto kTargetConnectLimit = std::chrono::milliseconds(4000);
inline constexpr auto kTargetPageLimit = std::chrono::milliseconds(5000);
inline constexpr size_t kTargetPageBytes = 64 * 1024;

// The host and the HTTP port of a target text: "host:port" or
// "[v6]:port"; a port part that is not a number gives 47989, and a text
// that does not split (no port, a bare IPv6 address) is the host whole.
struct targetAddr {
  std::string host;
  int port = kTargetDefaultPort;
};
targetAddr splitTarget(const std::string& target);

// The three ports probed for a host HTTP port: port - 5, port, port + 21.
std::vector<int> targetPorts(int port);

// True when an information page body reads like a streaming host's.
bool looksLikeHost(std::string_view body);

// target is already trimmed. Never fails: only a failed lookup sets Error
// ("адрес не найден: " and the resolver's message); closed ports are false
// entries of TCP, a missing page a false Sunshine. The ports are probed
// from the chosen interface; the page is asked without it.
TargetResult testTarget(const std::string& target);

}  // namespace zv
