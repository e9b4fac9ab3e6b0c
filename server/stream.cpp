// Sections: session record, cookie handshake, admission, keepalive/stop,
// the paced sender, housekeeping.
#include "server/stream.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "server/net.h"

namespace zv::diagd {

namespace {

constexpr auto kCookieTTL = std::chrono::seconds(120);
constexpr std::size_t kMaxSessions = 4096;
constexpr std::size_t kMaxPacket = 65507;  // largest IPv4 UDP payload

std::int64_t monoNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleepUntilNs(std::int64_t t) {
  timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}


}  // namespace

// ---- session record --------------------------------------------------------

struct Streams::Session {
  proto::CookieBytes cookie{};
  std::string testID;
  sockaddr_in peer{};
  UdpSide side;
  SteadyClock::time_point issued;
  bool started = false;  // guarded by Streams::mu_
  proto::StreamParams params;
  std::atomic<std::int64_t> lastKeepaliveNs{0};
  std::atomic<bool> stopAsked{false};
  std::atomic<bool> done{false};
  std::jthread thread;
};

Streams::Streams(const Options& o, Accounts& accounts)
    : o_(o), accounts_(accounts), started_(SteadyClock::now()) {}

Streams::~Streams() { stopAll(); }

// ---- cookie handshake --------------------------------------------------------

void Streams::onHello(const UdpSide& side, const sockaddr_in& from, const proto::Packet& p) {
  if (o_.Fault.IgnoreHello) return;
  auto s = std::make_shared<Session>();
  if (::getrandom(s->cookie.data(), s->cookie.size(), 0) != static_cast<ssize_t>(s->cookie.size())) return;
  s->testID = p.TestID;
  s->peer = from;
  s->side = side;
  s->issued = SteadyClock::now();
  {
    std::lock_guard lk(mu_);
    if (sessions_.size() >= kMaxSessions) {
      // Forget the oldest cookie that never started a stream.
      auto oldest = sessions_.end();
      for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (!it->second->started && (oldest == sessions_.end() || it->second->issued < oldest->second->issued)) {
          oldest = it;
        }
      }
      if (oldest == sessions_.end()) return;  // all running: refuse quietly
      sessions_.erase(oldest);
    }
    sessions_[s->cookie] = s;
  }
  proto::Bytes c = proto::BuildCookie(p.TestID, s->cookie);
  if (o_.Fault.ShortCookie) c.resize(30);
  sendFrom(side, from, c);
}

std::shared_ptr<Streams::Session> Streams::find(const sockaddr_in& from, const proto::Packet& p, proto::ByteView d) {
  auto c = proto::Cookie(d);
  if (!c) return nullptr;
  auto it = sessions_.find(*c);
  if (it == sessions_.end()) return nullptr;
  const auto& s = it->second;
  if (!sameEndpoint(s->peer, from) || s->testID != p.TestID) return nullptr;
  return s;
}

// ---- admission -----------------------------------------------------------------

void Streams::onStart(const UdpSide& side, const sockaddr_in& from, const proto::Packet& p, proto::ByteView d) {
  if (o_.Fault.IgnoreStart) return;
  auto start = proto::ReadStreamStart(d);
  if (!start.has_value()) return;
  auto now = SteadyClock::now();
  std::uint32_t busy = 0;
  std::shared_ptr<Session> s;
  {
    std::lock_guard lk(mu_);
    s = find(from, p, d);
    // A repeated start for a stream already admitted is the client retrying
    // after a lost first data packet: the stream is already on its way.
    if (!s || s->started) return;
    auto& times = admitted_[from.sin_addr.s_addr];
    while (!times.empty() && now - times.front() >= std::chrono::seconds(o_.StreamsWindowSec)) times.pop_front();
    int live = 0;
    for (const auto& [k, v] : sessions_) live += (v->started && !v->done) ? 1 : 0;
    if (o_.Fault.AlwaysTooMany || static_cast<int>(times.size()) >= o_.StreamsPerAddr) {
      busy = proto::kBusyTooMany;
    } else if (o_.Fault.AlwaysBusy || now - started_ < std::chrono::seconds(o_.Fault.BusyForSec) ||
               live >= o_.MaxStreams) {
      busy = proto::kBusyQueue;
    } else {
      times.push_back(now);
      s->started = true;
      s->params = start->Params;
      s->params.Kbps = std::min(s->params.Kbps, o_.MaxKbps);
      s->params.DurationMs = std::min(s->params.DurationMs, o_.MaxDurationMs);
      s->params.PacketSize = static_cast<std::uint16_t>(
          std::clamp<std::size_t>(s->params.PacketSize, proto::kDataMinSize, std::min<std::size_t>(kMaxPacket, 65535)));
      s->side = side;
      s->lastKeepaliveNs = monoNs();
      // The thread gets a plain reference: the session table owns the
      // session, and it is joined (never by itself) before being dropped.
      Session* raw = s.get();
      s->thread = std::jthread([this, raw](std::stop_token st) { run(*raw, st); });
    }
  }
  if (busy != 0) sendFrom(side, from, proto::BuildBusy(p.TestID, busy));
}

// ---- keepalive and stop ----------------------------------------------------------

void Streams::onKeepalive(const sockaddr_in& from, const proto::Packet& p, proto::ByteView d) {
  std::lock_guard lk(mu_);
  if (auto s = find(from, p, d); s && s->started) s->lastKeepaliveNs = monoNs();
}

void Streams::onStop(const sockaddr_in& from, const proto::Packet& p, proto::ByteView d) {
  std::lock_guard lk(mu_);
  if (auto s = find(from, p, d); s && s->started) s->stopAsked = true;
}

// ---- the paced sender --------------------------------------------------------------

void Streams::run(Session& sess, std::stop_token st) {
  Session* s = &sess;
  // Default timer slack (50 µs) would add up to a visible jitter at 4500
  // packets a second; ask for the tightest wake-ups the kernel gives.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  // On a loaded machine an ordinary thread can wait several milliseconds
  // for a core after its timer fires, which the client sees as a gap.
  // The sender sleeps almost all the time, so the lowest real-time priority
  // costs others next to nothing; without the right to it, it stays as is.
  if (o_.RealtimePacing) {
    sched_param sp{};
    sp.sched_priority = 1;
    ::pthread_setschedparam(::pthread_self(), SCHED_RR, &sp);
  }
  const proto::StreamParams& prm = s->params;
  const int steps = prm.NSteps();
  const std::int64_t stepNs = prm.StepDurationNs();
  const std::int64_t kaTimeoutNs = std::int64_t{o_.KeepaliveTimeoutMs} * 1'000'000;
  // Behind schedule by more than this (the machine stalled), the sender
  // gives up the missed slots instead of bursting them all out at once.
  const std::int64_t kMaxLateNs = 20'000'000;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pct(0, 99);
  const proto::IDField id = proto::padID(s->testID);

  StreamStats stats;
  stats.PerStep.assign(static_cast<std::size_t>(steps), 0);
  stats.Ended = "complete";
  proto::Bytes buf;
  std::uint32_t seq = 0;
  const std::int64_t t0 = monoNs();

  auto interrupted = [&]() -> bool {
    if (st.stop_requested()) {
      stats.Ended = "shutdown";
      return true;
    }
    if (s->stopAsked) {
      stats.Ended = "stop";
      return true;
    }
    if (monoNs() - s->lastKeepaliveNs.load() > kaTimeoutNs) {
      stats.Ended = "keepalive";
      return true;
    }
    return false;
  };

  bool ended = false;
  for (int i = 0; i < steps && !ended; ++i) {
    const std::uint32_t kbps = prm.StepKbps(i);
    const std::int64_t stepStart = t0 + stepNs * i;
    const std::int64_t stepEnd = stepStart + stepNs;
    if (kbps == 0) continue;
    const double intervalNs = static_cast<double>(prm.PacketSize) * 8.0 * 1e6 / kbps;
    const bool lossy = o_.Fault.StreamLossFrom >= 0 && i >= o_.Fault.StreamLossFrom;
    for (std::int64_t k = 0;; ++k) {
      std::int64_t due = stepStart + static_cast<std::int64_t>(intervalNs * static_cast<double>(k));
      if (due >= stepEnd) break;
      // Sleep in short slices so stop, keepalive loss and shutdown are
      // noticed even at very low rates.
      for (std::int64_t now = monoNs(); now < due; now = monoNs()) {
        if (interrupted()) break;
        sleepUntilNs(std::min(due, now + 50'000'000));
      }
      if (interrupted()) {
        ended = true;
        break;
      }
      if (monoNs() - due > kMaxLateNs) continue;
      ++stats.PerStep[static_cast<std::size_t>(i)];
      ++stats.Total;
      std::uint32_t thisSeq = seq++;
      if (lossy && pct(rng) < o_.Fault.StreamLossPct) continue;
      proto::BuildData(buf, id, thisSeq, wallNs(), static_cast<std::uint8_t>(i), prm.PacketSize);
      sendFrom(s->side, s->peer, buf);
    }
  }

  // The finish goes out three times, 100 ms apart, because it may be lost
  // like any datagram; the client waits 300 ms for it after a loss.
  proto::Bytes fin = proto::BuildFinish(s->testID, stats.Total, stats.PerStep);
  for (int r = 0; r < 3 && !st.stop_requested(); ++r) {
    if (r > 0) sleepUntilNs(monoNs() + 100'000'000);
    sendFrom(s->side, s->peer, fin);
  }

  std::string note = std::to_string(prm.StepKbps(0)) + "-" + std::to_string(prm.StepKbps(steps - 1)) + " kbps " +
                     std::to_string(steps) + " steps " + std::to_string(prm.PacketSize) + " B, sent " +
                     std::to_string(stats.Total) + " (";
  for (int i = 0; i < steps; ++i) note += (i ? "/" : "") + std::to_string(stats.PerStep[static_cast<std::size_t>(i)]);
  note += "), " + stats.Ended;
  accounts_.noteStream(s->testID, std::move(note), SteadyClock::now());
  s->done = true;
}

// ---- housekeeping -------------------------------------------------------------------

void Streams::tick() {
  std::vector<std::shared_ptr<Session>> finished;
  auto now = SteadyClock::now();
  {
    std::lock_guard lk(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      const auto& s = it->second;
      bool stale = !s->started && now - s->issued > kCookieTTL;
      if (stale || s->done) {
        finished.push_back(s);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = admitted_.begin(); it != admitted_.end();) {
      auto& q = it->second;
      while (!q.empty() && now - q.front() >= std::chrono::seconds(o_.StreamsWindowSec)) q.pop_front();
      it = q.empty() ? admitted_.erase(it) : std::next(it);
    }
  }
  // Joined outside the lock: a sender may still be sending its finish.
  for (auto& s : finished) {
    if (s->thread.joinable()) s->thread.join();
  }
}

void Streams::stopAll() {
  std::map<proto::CookieBytes, std::shared_ptr<Session>> all;
  {
    std::lock_guard lk(mu_);
    all.swap(sessions_);
  }
  for (auto& [k, s] : all) {
    if (s->thread.joinable()) {
      s->thread.request_stop();
      s->thread.join();
    }
  }
}

int Streams::running() const {
  std::lock_guard lk(mu_);
  int n = 0;
  for (const auto& [k, v] : sessions_) n += (v->started && !v->done) ? 1 : 0;
  return n;
}

}  // namespace zv::diagd
