// A scripted stream server for tests: answers hellos with a cookie (or a
// cut one), answers the first starts busy if told to, then plays a list of
// data, finish and pause items; counts what the checker sends back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proto/proto.h"

namespace zv::teststream {

using namespace std::chrono_literals;

// One thing the scripted server does after it has admitted the stream.
struct Item {
  enum Kind { Data, ShortData, Foreign, Finish, Pause } kind = Data;
  uint32_t seq = 0;
  uint8_t step = 0;
  std::vector<uint32_t> perStep;  // Finish
  std::chrono::milliseconds pause{0};
};

struct Script {
  bool shortCookie = false;
  int busyStarts = 0;        // the first starts are answered busy ...
  uint32_t busyReason = 1;   // ... with this sequence field
  size_t size = 1392;
  std::vector<Item> items;   // played after the first (uncounted) data packet

  // seq from..to-1 in one step, a pause every `burst` packets so the
  // stream lasts a while.
  void data(uint32_t from, uint32_t to, uint8_t step, int burst = 50, std::chrono::milliseconds gap = 5ms) {
    for (uint32_t s = from; s < to; ++s) {
      items.push_back({Item::Data, s, step, {}, {}});
      if (burst > 0 && (s - from + 1) % static_cast<uint32_t>(burst) == 0) pause(gap);
    }
  }
  void finish(uint32_t total, std::vector<uint32_t> perStep) { items.push_back({Item::Finish, total, 0, std::move(perStep), {}}); }
  void pause(std::chrono::milliseconds d) { items.push_back({Item::Pause, 0, 0, {}, d}); }
};

class ScriptedServer {
 public:
  ScriptedServer(std::string addr, Script script) : addr_(std::move(addr)), script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, addr_.c_str(), &sa.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      socklen_t len = sizeof sa;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
      port_ = ntohs(sa.sin_port);
    }
    loop_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  ~ScriptedServer() {
    loop_.request_stop();
    if (loop_.joinable()) loop_.join();
    if (player_.joinable()) player_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  int hellos() const { return hellos_; }
  int starts() const { return starts_; }
  int stops() const { return stops_; }
  std::vector<uint32_t> keepalives() const {
    std::lock_guard l(mu_);
    return keepalives_;
  }

 private:
  void sendTo(const proto::Bytes& b, const sockaddr_in& to) {
    ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  void run(std::stop_token st) {
    uint8_t buf[2048];
    while (!st.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0) continue;
      auto pk = proto::Parse(proto::ByteView(buf, static_cast<size_t>(n)));
      if (!pk.has_value()) continue;
      id_ = pk->TestID;
      switch (pk->Type) {
        case proto::kHello: {
          hellos_++;
          proto::CookieBytes c{};
          c.fill(0xA5);
          proto::Bytes b = proto::BuildCookie(id_, c);
          if (script_.shortCookie) b.resize(30);
          sendTo(b, from);
          break;
        }
        case proto::kStart:
          if (starts_++ < script_.busyStarts) {
            sendTo(proto::BuildBusy(id_, script_.busyReason), from);
          } else if (!player_.joinable()) {
            // The player gets its own copy of the test ID: this loop keeps
            // rewriting id_ as datagrams arrive.
            player_ = std::jthread([this, from, runID = id_](std::stop_token pst) { play(from, runID, pst); });
          }
          break;
        case proto::kKeepalive: {
          std::lock_guard l(mu_);
          keepalives_.push_back(pk->Seq);
          break;
        }
        case proto::kStop:
          stops_++;
          break;
        default:
          break;
      }
    }
    player_.request_stop();
  }

  void play(sockaddr_in to, const std::string& runID, std::stop_token st) {
    const proto::IDField id = proto::padID(runID);
    proto::Bytes b;
    auto nowNs = [] {
      return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    };
    proto::BuildData(b, id, 0, nowNs(), 0, script_.size);
    sendTo(b, to);  // the admission packet, never counted
    for (const Item& it : script_.items) {
      if (st.stop_requested()) return;
      switch (it.kind) {
        case Item::Data:
          proto::BuildData(b, id, it.seq, nowNs(), it.step, script_.size);
          sendTo(b, to);
          break;
        case Item::ShortData: {  // 34 bytes: a send time but no step byte
          proto::Bytes h = proto::header(proto::kData, runID, it.seq);
          uint64_t t = nowNs();
          for (int i = 7; i >= 0; --i) h.push_back(static_cast<uint8_t>(t >> (8 * i)));
          sendTo(h, to);
          break;
        }
        case Item::Foreign:
          proto::BuildData(b, proto::padID("someoneelse1"), it.seq, nowNs(), it.step, script_.size);
          sendTo(b, to);
          break;
        case Item::Finish:
          sendTo(proto::BuildFinish(runID, it.seq, it.perStep), to);
          break;
        case Item::Pause:
          std::this_thread::sleep_for(it.pause);
          break;
      }
    }
  }

  std::string addr_;
  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::string id_;
  std::atomic<int> hellos_{0}, starts_{0}, stops_{0};
  mutable std::mutex mu_;
  std::vector<uint32_t> keepalives_;
  std::jthread player_;
  std::jthread loop_;
};

}  // namespace zv::teststream
