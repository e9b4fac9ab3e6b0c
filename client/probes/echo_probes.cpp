// TCP greetings and UDP echo probes.
//
// Sections: helpers; TCP (greeting, testTCP); UDP (udpExchange, testUDP,
// testSizes, testQuality).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "client/netbind/netbind.h"
#include "client/probes/probes.h"
#include "proto/proto.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from, Clock::time_point to) {
  // Whole microseconds, then ms: microsecond resolution as results show it.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
  return static_cast<double>(us) / 1000.0;
}

// Reads one line (up to and including '\n') through a 4096-byte buffer.
// Bytes after the line feed stay in `pending` for the next line.
Result<std::string> readLine(platform::Socket& s, std::string& pending) {
  uint8_t buf[4096];
  for (;;) {
    auto nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      return line;
    }
    if (pending.size() >= sizeof buf) {
      // A line longer than the buffer: hand back what fills it, as a
      // buffered reader that gives up on the line would.
      std::string line = std::move(pending);
      pending.clear();
      return line;
    }
    auto n = s.recv(std::span<uint8_t>(buf, sizeof buf - pending.size()));
    if (!n.has_value()) return unexpected(n.error());
    if (*n == 0) return unexpected(Error("EOF"));
    pending.append(reinterpret_cast<const char*>(buf), *n);
  }
}

// The port lists come from the server's hello, which may hold thousands of
// entries; one thread per port would then exhaust the process. Up to this
// many ports (every real list) each gets its own task at once; beyond it,
// this many tasks share the ports.
constexpr size_t kMaxPortTasks = 64;

// Runs fn(i) for i in [0, n) on parallel tasks and joins them all.
template <class Fn>
void forEachAtOnce(size_t n, Fn fn) {
  std::atomic<size_t> next{0};
  std::vector<std::jthread> tasks;
  const size_t workers = std::min(n, kMaxPortTasks);
  tasks.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    tasks.emplace_back([&] {
      for (size_t i = next++; i < n; i = next++) fn(i);
    });
  }
}

}  // namespace

double meanCut(const std::vector<double>& v) {
  if (v.empty()) return 0;
  double sum = 0;
  for (double x : v) sum += x;
  return std::trunc(sum / static_cast<double>(v.size()) * 10) / 10;
}

// ---- TCP ---------------------------------------------------------------

Status tcpGreeting(platform::Socket& s, const std::string& testID, platform::SteadyTime deadline,
                   platform::SteadyTime* greetedAt) {
  s.setReadDeadline(deadline);
  std::string pending;
  auto line = readLine(s, pending);
  if (!line.has_value()) return unexpected(Error("нет ответа сервера: " + shortErr(line.error())));
  if (!proto::GreetingOK(*line)) return unexpected(Error("нет ответа сервера: "));
  if (greetedAt) *greetedAt = Clock::now();
  // The server's answer to our line means nothing; a failed send or read
  // changes nothing either.
  (void)s.send(proto::ClientGreeting(testID));
  (void)readLine(s, pending);
  return ok();
}

namespace {

// A port a list may hold but no socket can use is the entry's own error,
// never another real port after a narrowing cast.
bool portInRange(int64_t port, std::string& err) {
  if (port >= 0 && port <= 65535) return true;
  err = "invalid port " + std::to_string(port);
  return false;
}

}  // namespace

std::vector<TCPResult> testTCP(const std::string& addr, const std::vector<int64_t>& ports, const std::string& testID) {
  std::vector<TCPResult> out(ports.size());
  forEachAtOnce(ports.size(), [&](size_t i) {
    TCPResult r;
    r.Port = ports[i];
    if (!portInRange(ports[i], r.Error)) {
      out[i] = std::move(r);
      return;
    }
    const auto start = Clock::now();
    auto conn = dialTCP("tcp4", joinHostPort(addr, static_cast<int>(ports[i])), std::chrono::seconds(4));
    if (!conn.has_value()) {
      r.Error = shortErr(conn.error());
      out[i] = std::move(r);
      return;
    }
    platform::Socket s = std::move(*conn);
    platform::SteadyTime greeted{};
    auto st = tcpGreeting(s, testID, Clock::now() + std::chrono::seconds(4), &greeted);
    if (!st.has_value()) {
      r.Error = st.error().text();
      out[i] = std::move(r);
      return;
    }
    r.RTTms = msSince(start, greeted);
    r.OK = true;
    out[i] = std::move(r);
  });
  return out;
}

// ---- UDP ---------------------------------------------------------------

udpOutcome udpExchange(const std::string& addr, int port, const std::string& testID, int count, int size,
                       std::chrono::milliseconds pause, std::chrono::milliseconds replyLimit) {
  udpOutcome res;
  auto sock = dialUDP(addr, port);
  if (!sock.has_value()) {
    res.err = sock.error();
    return res;
  }
  platform::Socket& s = *sock;
  if (count < 0) count = 0;

  std::mutex mu;
  std::vector<Clock::time_point> sendTimes(static_cast<size_t>(count));
  std::vector<bool> answered(static_cast<size_t>(count), false);
  int64_t distinct = 0;
  std::vector<double> rtts;
  std::string seen;

  std::thread receiver([&] {
    uint8_t buf[2048];
    for (;;) {
      s.setReadDeadline(Clock::now() + replyLimit);
      auto n = s.recv(std::span<uint8_t>(buf, sizeof buf));
      const auto now = Clock::now();
      if (!n.has_value()) break;
      auto p = proto::Accept(proto::ByteView(buf, *n), testID);
      if (!p || p->Type != proto::kReply || p->Seq >= static_cast<uint32_t>(count)) continue;
      std::lock_guard lk(mu);
      if (!answered[p->Seq]) {
        answered[p->Seq] = true;
        ++distinct;
        rtts.push_back(msSince(sendTimes[p->Seq], now));
        seen = p->IP.text();
      }
      if (distinct == count) break;
    }
  });

  // Sends keep to a fixed schedule (one pause apart from the first), so
  // oversleeping once does not stretch the whole burst.
  const auto first = Clock::now();
  for (int i = 0; i < count; ++i) {
    {
      std::lock_guard lk(mu);
      sendTimes[static_cast<size_t>(i)] = Clock::now();
    }
    auto pkt = proto::BuildEcho(testID, static_cast<uint32_t>(i), static_cast<size_t>(size));
    auto st = s.send(std::span<const uint8_t>(pkt.data(), pkt.size()));
    if (st.has_value()) {
      ++res.sent;
    } else if (!res.err) {
      res.err = st.error();
    }
    std::this_thread::sleep_until(first + pause * (i + 1));
  }
  receiver.join();
  std::lock_guard lk(mu);
  res.recv = distinct;
  res.rttsMs = std::move(rtts);
  res.seenIP = std::move(seen);
  return res;
}

std::vector<UDPResult> testUDP(const std::string& addr, const std::vector<int64_t>& ports, const std::string& testID) {
  std::vector<UDPResult> out(ports.size());
  forEachAtOnce(ports.size(), [&](size_t i) {
    UDPResult r;
    r.Port = ports[i];
    if (!portInRange(ports[i], r.Error)) {
      out[i] = std::move(r);
      return;
    }
    auto o = udpExchange(addr, static_cast<int>(ports[i]), testID, 4, 120, std::chrono::milliseconds(60),
                         std::chrono::milliseconds(1500));
    r.Sent = o.sent;
    r.Recv = o.recv;
    r.RTTms = meanCut(o.rttsMs);
    r.MappedIP = o.seenIP;
    if (o.err) r.Error = shortErr(*o.err);
    out[i] = std::move(r);
  });
  return out;
}

std::vector<SizeResult> testSizes(const std::string& addr, int port, const std::string& testID) {
  std::vector<SizeResult> out;
  for (int size : {576, 1200, 1400, 1472}) {
    auto o = udpExchange(addr, port, testID, 3, size, std::chrono::milliseconds(40), std::chrono::milliseconds(1200));
    out.push_back(SizeResult{size, o.recv > 0});
  }
  return out;
}

qualityResult qualityFrom(const udpOutcome& o) {
  qualityResult q;
  if (o.sent == 0) {
    q.LossPct = 100;
    return q;
  }
  q.LossPct = static_cast<double>(o.sent - o.recv) * 100.0 / static_cast<double>(o.sent);
  q.AvgRTTms = meanCut(o.rttsMs);
  if (o.rttsMs.size() >= 2) {
    double sum = 0;
    for (size_t k = 1; k < o.rttsMs.size(); ++k) sum += std::fabs(o.rttsMs[k] - o.rttsMs[k - 1]);
    q.JitterMs = sum / static_cast<double>(o.rttsMs.size() - 1);
  }
  return q;
}

qualityResult testQuality(const std::string& addr, int port, const std::string& testID) {
  return qualityFrom(udpExchange(addr, port, testID, 100, 200, std::chrono::milliseconds(20),
                                 std::chrono::milliseconds(1500)));
}

}  // namespace zv
