// Small misbehaving peers for the probe tests (Linux only): a UDP echo
// server whose answers a test chooses, a TCP greeter with a chosen first
// line, and a one-route HTTP server. Each binds the loopback address it is
// given with port 0 and stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proto/proto.h"

namespace zv::testing {

inline sockaddr_in loopback(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

inline int boundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Answers each echo request with what `answer` returns (zero or more
// datagrams); by default one correct reply.
class FakeUDPEcho {
 public:
  using Answer = std::function<std::vector<proto::Bytes>(const proto::Packet& req, const sockaddr_in& from)>;

  static std::vector<proto::Bytes> correct(const proto::Packet& req, const sockaddr_in& from) {
    proto::IPv4 ip;
    std::memcpy(ip.Bytes.data(), &from.sin_addr, 4);
    return {proto::BuildReply(req.TestID, req.Seq, ip, ntohs(from.sin_port))};
  }

  FakeUDPEcho(const std::string& ip, Answer answer = correct, int port = 0) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    auto a = loopback(ip, port);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = boundPort(fd_);
    th_ = std::thread([this] { loop(); });
  }
  ~FakeUDPEcho() {
    stop_ = true;
    if (th_.joinable()) th_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  // Requests longer than this are dropped unanswered.
  std::atomic<size_t> maxSize{65536};

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  int requests() const { return requests_; }
  std::vector<std::string> sources() {
    std::lock_guard lk(mu_);
    return sources_;
  }

 private:
  void loop() {
    uint8_t buf[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      auto n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      auto pkt = proto::Parse(proto::ByteView(buf, static_cast<size_t>(n)));
      if (!pkt.has_value() || pkt->Type != proto::kEcho) continue;
      ++requests_;
      if (static_cast<size_t>(n) > maxSize) continue;  // as if lost on the way
      {
        std::lock_guard lk(mu_);
        char t[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, t, sizeof t);
        sources_.push_back(t);
      }
      for (const auto& d : answer_(*pkt, from)) sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::vector<std::string> sources_;
  std::thread th_;
};

// Accepts connections; sends `greeting` first (nothing when empty, then
// holds the connection silent until closed by the client or the test
// ends), reads the client's line, answers one more line and closes.
class FakeGreeter {
 public:
  FakeGreeter(const std::string& ip, std::string greeting, bool closeAtOnce = false)
      : greeting_(std::move(greeting)), closeAtOnce_(closeAtOnce) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto a = loopback(ip, 0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = boundPort(fd_);
    th_ = std::thread([this] { loop(); });
  }
  ~FakeGreeter() {
    stop_ = true;
    if (th_.joinable()) th_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::vector<std::string> clientLines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  std::vector<std::string> peers() {
    std::lock_guard lk(mu_);
    return peers_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      int c = accept(fd_, reinterpret_cast<sockaddr*>(&from), &len);
      if (c < 0) continue;
      {
        std::lock_guard lk(mu_);
        char t[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, t, sizeof t);
        peers_.push_back(t);
      }
      if (closeAtOnce_) {
        ::close(c);
        continue;
      }
      if (!greeting_.empty()) send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
      std::string line;
      char ch;
      // Reads the client's line (or waits for the client to give up).
      while (!stop_) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0) continue;
        if (recv(c, &ch, 1, 0) <= 0) break;
        line += ch;
        if (ch == '\n') break;
      }
      if (!line.empty()) {
        std::lock_guard lk(mu_);
        lines_.push_back(line);
      }
      const char bye[] = "ZVDP BYE\n";
      send(c, bye, sizeof bye - 1, MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string greeting_;
  bool closeAtOnce_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::string> peers_;
  std::thread th_;
};

// An HTTP server on ip (port 0 unless given) with handlers the test sets
// before start().
class FakeHTTP {
 public:
  explicit FakeHTTP(std::string ip, int port = 0) : ip_(std::move(ip)), port_(port) {}
  ~FakeHTTP() {
    srv.stop();
    if (th_.joinable()) th_.join();
  }
  bool start() {
    if (port_ == 0) {
      port_ = srv.bind_to_any_port(ip_);
    } else if (!srv.bind_to_port(ip_, port_)) {
      return false;
    }
    if (port_ <= 0) return false;
    th_ = std::thread([this] { srv.listen_after_bind(); });
    for (int i = 0; i < 200 && !srv.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }
  int port() const { return port_; }
  std::string base() const { return "http://" + ip_ + ":" + std::to_string(port_); }
  httplib::Server srv;

 private:
  std::string ip_;
  int port_;
  std::thread th_;
};

}  // namespace zv::testing
