// The stream test: the diagnostic server sends a video-like flow in steps
// of rising bitrate and we measure what arrives.
//
// testStream runs the whole exchange (admission with cookie and queue,
// reception with keepalives and early stop, results). The bookkeeping of
// reception lives in stream::Tally, which does no I/O, so every counting
// rule can be tested datagram by datagram.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "client/report/model.h"
#include "proto/proto.h"

namespace zv {

// Runs the stream test against addr (an IP address text) and port. Never
// fails: every outcome, an error included, is in the result, which always
// carries Kbps and Port. progress (may be empty) receives the queue
// messages while the server is busy.
StreamResult testStream(const std::string& addr, int port, const std::string& testID, uint32_t kbps,
                        uint32_t durationMs, uint16_t packetSize, uint8_t steps, const Progress& progress = {});

namespace stream {

// Built-in limits of the exchange.
inline constexpr int kRecvBufferBytes = 8 * 1024 * 1024;
inline constexpr size_t kReadBufferBytes = 2048;
inline constexpr int kHelloAttempts = 3;
inline constexpr auto kHelloWait = std::chrono::milliseconds(700);
inline constexpr auto kCookieMaxAge = std::chrono::seconds(40);
inline constexpr auto kStartWait = std::chrono::milliseconds(800);
inline constexpr auto kQueueSleep = std::chrono::seconds(3);
inline constexpr auto kQueueLimit = std::chrono::seconds(90);
inline constexpr auto kNoAnswerLimit = std::chrono::seconds(5);
inline constexpr auto kReceptionExtra = std::chrono::seconds(3);
inline constexpr auto kReadLimit = std::chrono::milliseconds(1500);
inline constexpr auto kReadLimitAfterFinish = std::chrono::milliseconds(300);
inline constexpr auto kKeepaliveEvery = std::chrono::milliseconds(100);
inline constexpr int kStopCopies = 3;

// Texts stored in StreamResult::Error and shown while waiting.
inline constexpr const char* kErrNoCookie = "сервер не ответил на запрос потока";
inline constexpr const char* kErrTooMany = "слишком много проверок подряд — повторите через 10 минут";
inline constexpr const char* kErrBusy = "сервер проверки занят другими игроками, повторите позже";
inline constexpr const char* kErrNoStream = "поток не дошёл";
inline constexpr const char* kQueueText = "Сервер проверки занят другими игроками, ждём очереди (%d с)";

// Half up to one decimal: times 10, plus 0.5, cut towards zero, over 10.
double round1(double v);

using Clock = std::chrono::steady_clock;

// What reception has counted for one bitrate step.
struct StepAcc {
  int64_t recv = 0;
  int64_t bytes = 0;
  int64_t minSeq = 0;
  int64_t maxSeq = 0;
  std::optional<Clock::time_point> first;
  Clock::time_point last{};
  std::vector<double> owd;  // one-way delay per counted packet, ms
};

// Reception bookkeeping of one stream. Feed it every accepted datagram in
// arrival order; it says when to send the stop and when reception is over.
class Tally {
 public:
  enum class Act { Go, SendStop, End };

  explicit Tally(const proto::StreamParams& params);

  // A finish packet: its total (the sequence field) and its per-step
  // counts (none when absent or cut). End when every reported packet is
  // already counted; otherwise the read limit shrinks to 300 ms.
  Act finish(uint32_t total, std::optional<std::vector<uint32_t>> perStep);

  // A data packet. stepIndex is the raw index from the datagram; an index
  // past the last step counts as the last. arrivalUnixNs and sendNs come
  // from two unsynchronised clocks; only their differences are used.
  // Returns SendStop exactly once, when the path clearly cannot keep up.
  Act data(uint32_t seq, int stepIndex, size_t length, Clock::time_point arrival, int64_t arrivalUnixNs,
           uint64_t sendNs);

  // How long the next read may wait.
  Clock::duration readLimit() const { return readLimit_; }

  // Fills Sent, Recv, Stopped, Steps, MaxOKKbps, LossPct, Mbps,
  // MaxGapMs, DelayP95Ms, Reordered and, when nothing was counted, Error.
  void results(StreamResult& r) const;

  // Inspection for tests.
  bool stopped() const { return stopped_; }
  int watchedStep() const { return watched_; }
  const StepAcc& step(int i) const { return acc_[static_cast<size_t>(i)]; }
  int64_t counted() const { return static_cast<int64_t>(seen_.size()); }

 private:
  proto::StreamParams params_;
  int steps_;
  std::vector<double> expected_;
  std::vector<StepAcc> acc_;
  std::unordered_set<uint32_t> seen_;
  int watched_ = 0;
  bool stopped_ = false;
  int64_t highest_ = -1;
  int64_t reordered_ = 0;
  Clock::duration longestGap_{0};
  std::optional<Clock::time_point> prevArrival_;
  int64_t reportedTotal_ = -1;
  std::optional<std::vector<uint32_t>> reportedSteps_;
  Clock::duration readLimit_ = kReadLimit;
};

}  // namespace stream
}  // namespace zv
