// Small blocking client pieces for talking to a running zavro-diagd.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "proto/proto.h"

namespace zv::test {

// A UDP socket bound to a loopback address and port 0.
class UdpClient {
 public:
  explicit UdpClient(const std::string& bindAddr) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int buf = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, bindAddr.c_str(), &sa.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t l = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &l);
    port_ = ntohs(sa.sin_port);
    addr_ = bindAddr;
  }
  ~UdpClient() { ::close(fd_); }
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  int port() const { return port_; }
  const std::string& addr() const { return addr_; }

  void sendTo(const std::string& host, int port, proto::ByteView b) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }

  // One datagram, or none when nothing came within the time limit.
  std::optional<proto::Bytes> recv(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    // One reused buffer: zeroing 64 KiB per datagram made the reader fall
    // behind a 50 Mbit/s stream in sanitizer builds.
    ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
    if (n < 0) return std::nullopt;
    return proto::Bytes(buf_.begin(), buf_.begin() + n);
  }

  // The next datagram of the given kind for the test ID, skipping others.
  std::optional<proto::Bytes> recvKind(std::uint8_t kind, const std::string& id, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto d = recv(left);
      if (!d) return std::nullopt;
      auto p = proto::Accept(*d, id);
      if (p && p->Type == kind) return d;
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(65536);
  std::string addr_;
};

struct HttpAnswer {
  int status = 0;  // 0: no answer
  nlohmann::json body;
};

inline HttpAnswer httpGet(const std::string& host, int port, const std::string& path) {
  httplib::Client cli(host, port);
  cli.set_connection_timeout(3, 0);
  cli.set_read_timeout(3, 0);
  auto r = cli.Get(path.c_str());
  HttpAnswer a;
  if (!r) return a;
  a.status = r->status;
  a.body = nlohmann::json::parse(r->body, nullptr, false);
  return a;
}

}  // namespace zv::test
