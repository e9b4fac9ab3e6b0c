// Stream test.
//
// Sections:
//   1. rounding and the reception tally (pure bookkeeping)
//   2. results
//   3. admission: hello and cookie, start, busy queue
//   4. reception with the keepalive task
//   5. testStream
#include "client/probes/stream_test.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/netbind/netbind.h"
#include "client/report/format.h"

namespace zv {
namespace stream {

// ---- 1. rounding and the reception tally ---------------------------------

double round1(double v) { return std::trunc(v * 10 + 0.5) / 10; }

Tally::Tally(const proto::StreamParams& params) : params_(params), steps_(params.NSteps()) {
  acc_.resize(static_cast<size_t>(steps_));
  double total = 0;
  for (int i = 0; i < steps_; ++i) {
    expected_.push_back(params_.ExpectedPackets(i));
    total += expected_.back();
    // Reserving up front keeps the per-datagram work free of regrowth at
    // the top step (a little headroom for a server that overshoots).
    acc_[static_cast<size_t>(i)].owd.reserve(static_cast<size_t>(expected_.back() * 1.1) + 16);
  }
  seen_.reserve(static_cast<size_t>(std::min(total * 1.1, 4e6)) + 16);
}

Tally::Act Tally::finish(uint32_t total, std::optional<std::vector<uint32_t>> perStep) {
  reportedSteps_ = std::move(perStep);
  reportedTotal_ = total;
  if (counted() >= reportedTotal_) return Act::End;
  readLimit_ = kReadLimitAfterFinish;
  return Act::Go;
}

Tally::Act Tally::data(uint32_t seq, int stepIndex, size_t length, Clock::time_point arrival, int64_t arrivalUnixNs,
                       uint64_t sendNs) {
  if (!seen_.insert(seq).second) return Act::Go;  // a duplicate moves nothing
  Act act = Act::Go;
  const int idx = std::clamp(stepIndex, 0, steps_ - 1);

  if (idx > watched_) {
    // The watched step is over: if it fell clearly short of what the
    // server should have sent, the higher rates will not pass either.
    if (!stopped_ && 0.95 * expected_[static_cast<size_t>(watched_)] > static_cast<double>(acc_[static_cast<size_t>(watched_)].recv)) {
      stopped_ = true;
      act = Act::SendStop;
    }
    watched_ = idx;
  }

  StepAcc& s = acc_[static_cast<size_t>(idx)];
  const int64_t sq = seq;
  if (!s.first) {
    s.first = arrival;
    s.minSeq = s.maxSeq = sq;
  }
  s.minSeq = std::min(s.minSeq, sq);
  s.maxSeq = std::max(s.maxSeq, sq);

  if (!stopped_ && s.recv >= 300) {
    const int64_t span = s.maxSeq - s.minSeq;
    if (static_cast<double>(span - s.recv) > 0.05 * static_cast<double>(span + 1)) {
      stopped_ = true;
      act = Act::SendStop;
    }
  }

  s.last = arrival;
  s.recv++;
  s.bytes += static_cast<int64_t>(length);
  s.owd.push_back(static_cast<double>(arrivalUnixNs - static_cast<int64_t>(sendNs)) / 1e6);

  if (prevArrival_ && !stopped_ && arrival - *prevArrival_ > longestGap_) longestGap_ = arrival - *prevArrival_;
  prevArrival_ = arrival;

  if (sq < highest_) {
    reordered_++;
  } else {
    highest_ = sq;
  }
  return act;
}

// ---- 2. results ------------------------------------------------------------

void Tally::results(StreamResult& r) const {
  r.Recv = counted();
  r.Sent = reportedTotal_ >= 0 ? reportedTotal_ : (highest_ >= 0 ? highest_ + 1 : 0);
  r.Stopped = stopped_;
  r.Reordered = reordered_;

  std::vector<double> pooled;
  bool goodRun = true;
  bool anyGood = false;
  for (int i = 0; i < steps_; ++i) {
    const StepAcc& s = acc_[static_cast<size_t>(i)];
    int64_t m = 0;
    if (reportedSteps_ && reportedSteps_->size() > static_cast<size_t>(i)) {
      m = (*reportedSteps_)[static_cast<size_t>(i)];
    } else if (reportedSteps_ || s.recv == 0) {
      m = 0;
    } else {
      m = static_cast<int64_t>(std::floor(expected_[static_cast<size_t>(i)] + 0.5));
    }
    if (m == 0 && s.recv == 0) break;

    StreamStep st;
    st.Kbps = params_.StepKbps(i);
    st.Sent = m;
    st.Recv = s.recv;
    if (m > 0) st.LossPct = std::max(0.0, round1(static_cast<double>(m - s.recv) * 100 / static_cast<double>(m)));
    if (s.first) {
      const double secs = std::chrono::duration<double>(s.last - *s.first).count();
      if (secs > 0) st.Mbps = round1(8.0 * static_cast<double>(s.bytes) / secs / 1e6);
    }
    r.Steps.push_back(st);

    if (st.LossPct < 2 && goodRun) {
      anyGood = true;
      r.MaxOKKbps = st.Kbps;
      r.LossPct = st.LossPct;
      r.Mbps = st.Mbps;
      pooled.insert(pooled.end(), s.owd.begin(), s.owd.end());
    } else {
      goodRun = false;
    }
  }
  if (!anyGood && !r.Steps.empty()) {
    r.LossPct = r.Steps.front().LossPct;
    r.Mbps = r.Steps.front().Mbps;
  }
  if (r.Recv == 0) {
    r.Error = kErrNoStream;
    r.LossPct = 100;
    return;
  }
  const auto gapUs = std::chrono::duration_cast<std::chrono::microseconds>(longestGap_).count();
  r.MaxGapMs = round1(static_cast<double>(gapUs) / 1000);
  if (!pooled.empty()) {
    std::sort(pooled.begin(), pooled.end());
    const size_t at = pooled.size() * 95 / 100;
    r.DelayP95Ms = round1(pooled[at] - pooled.front());
  }
}

}  // namespace stream
}  // namespace zv

// The exchange itself. Everything below reads the socket with absolute
// deadlines; the only sleeps are the queue waits and the keepalive pace.
namespace zv {
namespace stream {
namespace {

using Buffer = std::array<uint8_t, kReadBufferBytes>;

// ---- 3. admission ----------------------------------------------------------

// Up to three hellos, 700 ms each. The first cookie packet of this run
// ends the attempts, usable or not: a server that answers with a cut
// cookie will not answer better the second time.
std::optional<proto::CookieBytes> handshake(platform::Socket& s, const std::string& testID, Buffer& buf) {
  const proto::Bytes hello = proto::BuildStreamHello(testID);
  for (int attempt = 0; attempt < kHelloAttempts; ++attempt) {
    (void)s.send(hello);  // a failed send shows as no answer
    s.setReadDeadline(Clock::now() + kHelloWait);
    for (;;) {
      auto n = s.recv(buf);
      if (!n.has_value()) break;  // next attempt
      proto::ByteView d(buf.data(), *n);
      auto p = proto::Accept(d, testID);
      if (!p || p->Type != proto::kCookie) continue;
      return proto::Cookie(d);
    }
  }
  return std::nullopt;
}

enum class StartAnswer { Data, Busy, None };

// Waits for the server's first answer to a start: the first data packet
// (not counted anywhere) or a busy packet with its reason.
StartAnswer awaitStart(platform::Socket& s, const std::string& testID, Buffer& buf, Clock::time_point until,
                       uint32_t& reason) {
  s.setReadDeadline(until);
  for (;;) {
    auto n = s.recv(buf);
    if (!n.has_value()) return StartAnswer::None;
    auto p = proto::Accept(proto::ByteView(buf.data(), *n), testID);
    if (!p) continue;
    if (p->Type == proto::kData) return StartAnswer::Data;
    if (p->Type == proto::kBusy) {
      reason = p->Seq == 0 ? proto::kBusyQueue : p->Seq;
      return StartAnswer::Busy;
    }
  }
}

// ---- 4. reception ----------------------------------------------------------

// Keeps the server's stream alive: a keepalive every 100 ms on the test's
// socket until told to end. Sends on a UDP socket are safe beside the
// reading task; the two share nothing else.
class Keepalive {
 public:
  Keepalive(platform::Socket& s, const std::string& testID, const proto::CookieBytes& cookie)
      : thread_([&s, testID, cookie, this](std::stop_token st) { run(st, s, testID, cookie); }) {}
  ~Keepalive() { end(); }
  void end() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

 private:
  void run(std::stop_token st, platform::Socket& s, const std::string& testID, const proto::CookieBytes& cookie) {
    uint32_t counter = 0;
    auto next = Clock::now();
    std::unique_lock lock(mu_);
    for (;;) {
      next += kKeepaliveEvery;
      if (cv_.wait_until(lock, st, next, [] { return false; }) || st.stop_requested()) return;
      (void)s.send(proto::BuildKeepalive(testID, ++counter, cookie));
    }
  }
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

void receive(platform::Socket& s, const std::string& testID, const proto::CookieBytes& cookie, uint32_t durationMs,
             Buffer& buf, Tally& tally) {
  Keepalive keepalive(s, testID, cookie);
  const auto deadline = Clock::now() + std::chrono::milliseconds(durationMs) + kReceptionExtra;
  // One-way delays need wall time; it is taken once and carried forward
  // on the steady clock, so a clock step during the test moves nothing.
  const auto steadyBase = Clock::now();
  const int64_t unixBase =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const proto::Bytes stop = proto::BuildStop(testID, cookie);
  while (Clock::now() < deadline) {
    s.setReadDeadline(Clock::now() + tally.readLimit());
    auto n = s.recv(buf);
    if (!n.has_value()) break;
    const auto arrival = Clock::now();
    proto::ByteView d(buf.data(), *n);
    auto p = proto::Accept(d, testID);
    if (!p) continue;
    if (p->Type == proto::kFinish) {
      if (tally.finish(p->Seq, proto::FinishSteps(d)) == Tally::Act::End) break;
      continue;
    }
    if (p->Type != proto::kData) continue;
    const int64_t arrivalNs =
        unixBase + std::chrono::duration_cast<std::chrono::nanoseconds>(arrival - steadyBase).count();
    if (tally.data(p->Seq, proto::DataStep(d), *n, arrival, arrivalNs, proto::DataTime(d)) == Tally::Act::SendStop) {
      for (int i = 0; i < kStopCopies; ++i) (void)s.send(stop);
    }
  }
  keepalive.end();
}

}  // namespace
}  // namespace stream

// ---- 5. testStream ---------------------------------------------------------

StreamResult testStream(const std::string& addr, int port, const std::string& testID, uint32_t kbps,
                        uint32_t durationMs, uint16_t packetSize, uint8_t steps, const Progress& progress) {
  using namespace stream;
  StreamResult r;
  r.Kbps = kbps;
  r.Port = port;
  const auto started = Clock::now();

  auto sock = dialUDP(addr, port);
  if (!sock.has_value()) {
    r.Error = shortErr(sock.error());
    return r;
  }
  platform::Socket& s = *sock;
  // The system may cap the size; a smaller buffer still works.
  (void)s.setRecvBuffer(kRecvBufferBytes);
  Buffer buf;
  const proto::StreamParams params{kbps, durationMs, packetSize, steps};

  std::optional<proto::CookieBytes> cookie;
  Clock::time_point cookieTime;
  for (;;) {
    if (!cookie || Clock::now() - cookieTime > kCookieMaxAge) {
      const auto noted = Clock::now();
      cookie = handshake(s, testID, buf);
      if (!cookie) {
        r.Error = kErrNoCookie;
        return r;
      }
      cookieTime = noted;
    }
    (void)s.send(proto::BuildStreamStart(testID, *cookie, params));
    uint32_t reason = 0;
    const StartAnswer answer = awaitStart(s, testID, buf, Clock::now() + kStartWait, reason);
    if (answer == StartAnswer::Data) break;
    const auto waited = Clock::now() - started;
    if (answer == StartAnswer::Busy) {
      if (reason == proto::kBusyTooMany) {
        r.Error = kErrTooMany;
        return r;
      }
      if (waited > kQueueLimit) {
        r.Error = kErrBusy;
        return r;
      }
      r.QueueWaitSec = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
      if (progress) progress(strf(kQueueText, static_cast<int>(r.QueueWaitSec)));
      std::this_thread::sleep_for(kQueueSleep);
      continue;
    }
    if (waited > kNoAnswerLimit) {
      r.Error = kErrNoStream;
      r.LossPct = 100;
      return r;
    }
  }

  Tally tally(params);
  receive(s, testID, *cookie, durationMs, buf, tally);
  tally.results(r);
  return r;
}

}  // namespace zv
