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

}  // namespace zv
