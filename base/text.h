// Small text helpers shared by every layer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zv {

// The stage callback of a check: takes one stage text ("Проверка DNS").
using Progress = std::function<void(const std::string&)>;

inline constexpr size_t kShortErrBytes = 160;

// An error text cut to its first 160 bytes (by bytes, as stored in results).
inline std::string shortErr(std::string_view text) {
  return std::string(text.substr(0, std::min(text.size(), kShortErrBytes)));
}
inline std::string shortErr(const Error& e) { return shortErr(e.text()); }

// "host:port", with brackets around a host that contains a colon (IPv6).
inline std::string joinHostPort(std::string_view host, int port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out += '[';
    out += host;
    out += ']';
  } else {
    out += host;
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

// The reverse of joinHostPort: "host:port" or "[host]:port". The port
// part is returned as text and may be empty ("host:"); a bare IPv6 address
// ("::1"), a text without a port, or stray brackets fail the split.
struct HostPort {
  std::string host;
  std::string port;
};
inline bool splitHostPort(std::string_view s, HostPort& out) {
  std::string_view host, port;
  if (!s.empty() && s.front() == '[') {
    size_t end = s.find(']');
    if (end == std::string_view::npos || end + 1 >= s.size() || s[end + 1] != ':') return false;
    host = s.substr(1, end - 1);
    port = s.substr(end + 2);
  } else {
    size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return false;  // too many colons: a bare IPv6
  }
  if (host.find_first_of("[]") != std::string_view::npos || port.find_first_of("[]") != std::string_view::npos) {
    return false;
  }
  out.host = std::string(host);
  out.port = std::string(port);
  return true;
}

// A port number in decimal: 1 to 5 digits, at most 65535.
inline bool parsePort(std::string_view s, int& out) {
  if (s.empty() || s.size() > 5) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return false;
  out = v;
  return true;
}

}  // namespace zv
