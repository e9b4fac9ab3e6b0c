// The stepped stream against the real zavro-diagd: a whole 10 -> 50 Mbit/s
// run with its finish counts, admission (busy, too many, cookies), stop,
// keepalive loss and the loss fault.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "tests/server/wire.h"
#include "tests/support/diagd/diagd_process.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;

// Every packet carries this test ID, and proto::Accept drops replies for any other, so the helpers
// skip foreign datagrams.
constexpr const char* kID = "abcdefghijkm";

// A macro rather than a function so ASSERT_TRUE can return from the test body itself. var##Started
// keeps the expected object alive for the whole test while var refers into it.
#define START_DIAGD(var, ...)                                                  \
  auto var##Started = DiagdProcess::start(uniqueLoopback(), {__VA_ARGS__});   \
  ASSERT_TRUE(var##Started.has_value()) << var##Started.error().text();        \
  DiagdProcess& var = *var##Started

// Waits up to 700 ms for the cookie. It gives nullopt both when none came and when proto::Cookie
// cannot take one from the reply, as with the 30-byte cut cookie.
std::optional<proto::CookieBytes> handshake(UdpClient& u, const DiagdProcess& d, int port) {
  u.sendTo(d.addr(), port, proto::BuildStreamHello(kID));
  auto c = u.recvKind(proto::kCookie, kID, 700ms);
  if (!c) return std::nullopt;
  return proto::Cookie(*c);
}

// The first answer to a start: 'D', 'B' (with the reason) or nothing.
struct StartAnswer {
  // 0 when neither a data nor a busy packet came within sendStart's 800 ms.
  std::uint8_t kind = 0;
  // The busy packet's sequence field, which carries the busy reason.
  std::uint32_t reason = 0;
};
// Sends one start, then reads for 800 ms in all, skipping other IDs and other kinds. It returns on
// the first data or busy packet. A data packet read here is consumed, so receive never sees it.
StartAnswer sendStart(UdpClient& u, const DiagdProcess& d, int port, const proto::CookieBytes& cookie,
                      const proto::StreamParams& prm) {
  u.sendTo(d.addr(), port, proto::BuildStreamStart(kID, cookie, prm));
  auto end = std::chrono::steady_clock::now() + 800ms;
  while (std::chrono::steady_clock::now() < end) {
    // The remaining time is recomputed on every pass, so unrelated datagrams cannot stretch the
    // wait past 800 ms.
    auto r = u.recv(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    if (!r) break;
    auto p = proto::Accept(*r, kID);
    if (p && (p->Type == proto::kData || p->Type == proto::kBusy)) return {p->Type, p->Seq};
  }
  return {};
}

// Sends keepalives every 100 ms from its own thread until destroyed.
class Keepalive {
 public:
  // The thread holds references to u and d, so both must outlive this object. The first keepalive
  // goes out 100 ms after construction, numbered 1. On destruction the jthread asks for stop and
  // joins, so leaving the enclosing scope ends the keepalives.
  Keepalive(UdpClient& u, const DiagdProcess& d, int port, proto::CookieBytes cookie)
      : t_([&u, &d, port, cookie](std::stop_token st) {
          for (std::uint32_t n = 1; !st.stop_requested(); ++n) {
            std::this_thread::sleep_for(100ms);
            u.sendTo(d.addr(), port, proto::BuildKeepalive(kID, n, cookie));
          }
        }) {}

 private:
  std::jthread t_;
};

struct Received {
  // Distinct data sequence numbers; a duplicate is counted in nothing below.
  std::set<std::uint32_t> seqs;
  // One counter per step, indexed by each data packet's step byte.
  std::vector<std::uint32_t> perStep;
  std::size_t badSize = 0;
  // Largest absolute gap between the local wall clock on arrival and the packet's send time.
  std::uint64_t worstClockSkewNs = 0;
  std::optional<proto::Bytes> finish;
};

// Reads data until the finish has come and nothing more arrives, or the
// limit passes.
Received receive(UdpClient& u, int steps, std::size_t packetSize, std::chrono::milliseconds limit) {
  Received r;
  // One slot per step, so that the clamp below can fold any larger step byte into the last slot.
  r.perStep.assign(static_cast<std::size_t>(steps), 0);
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Before the finish a silence of 1.5 s ends reading; after it only 300 ms, so stragglers are
    // still collected but a lost tail does not hold the test for long.
    auto d = u.recv(r.finish ? 300ms : 1500ms);
    if (!d) break;
    auto p = proto::Accept(*d, kID);
    if (!p) continue;
    if (p->Type == proto::kFinish) {
      r.finish = *d;
      // Seq of the finish is the server's total. Once that many distinct numbers are in, reading
      // stops at once. Because sendStart took the first data packet, the count is often one short;
      // then the 300 ms silence ends it. Example: total 1000 with 999 held keeps reading.
      if (r.seqs.size() >= p->Seq) break;
      continue;
    }
    if (p->Type != proto::kData) continue;
    // insert reports an already present number, so a duplicate is not counted for size, step or
    // skew.
    if (!r.seqs.insert(p->Seq).second) continue;
    if (d->size() != packetSize) ++r.badSize;
    // Clamp: a step byte of 7 in a 5-step run is counted in step 4.
    std::size_t step = std::min<std::size_t>(proto::DataStep(*d), r.perStep.size() - 1);
    ++r.perStep[step];
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    // Signed difference in nanoseconds, then its absolute value, so a sender clock ahead of or
    // behind ours counts the same.
    std::int64_t skew = static_cast<std::int64_t>(now.count()) - static_cast<std::int64_t>(proto::DataTime(*d));
    r.worstClockSkewNs = std::max<std::uint64_t>(r.worstClockSkewNs, static_cast<std::uint64_t>(std::llabs(skew)));
  }
  return r;
}

TEST(Stream, TenToFiftyMbitInFiveSteps) {
  START_DIAGD(d);
  UdpClient u(d.addr());
  auto cookie = handshake(u, d, 48000);
  ASSERT_TRUE(cookie.has_value());
  // Top rate 50000 kbit/s over 6000 ms in 1392-byte packets and 5 steps; the log line checked at
  // the end shows these as 10000-50000 kbps.
  proto::StreamParams prm{50000, 6000, 1392, 5};
  auto first = sendStart(u, d, 48000, *cookie, prm);
  ASSERT_EQ(first.kind, proto::kData);
  Received r;
  {
    // A scope of its own, so the keepalive thread is stopped and joined before the finish is
    // examined, while the stream stays alive throughout the read.
    Keepalive ka(u, d, 48000, *cookie);
    r = receive(u, 5, 1392, 12s);
  }
  ASSERT_TRUE(r.finish.has_value());
  auto fp = proto::Parse(*r.finish);
  auto steps = proto::FinishSteps(*r.finish);
  ASSERT_TRUE(steps.has_value());
  ASSERT_EQ(steps->size(), 5u);
  std::uint32_t sum = 0;
  for (int i = 0; i < 5; ++i) {
    sum += (*steps)[i];
    // The server's own count of each step is near what the rate and length
    // ask for. Loose on purpose: a stalled machine makes the sender skip
    // slots; a wrong step rate is off by far more. Pacing accuracy itself
    // is measured by bench/diagd.
    EXPECT_NEAR((*steps)[i], prm.ExpectedPackets(i), prm.ExpectedPackets(i) * 0.25) << "step " << i;
    if (i > 0) {
      EXPECT_GT((*steps)[i], (*steps)[i - 1]) << "steps rise";
    }
  }
  // The finish total must equal the sum of its own per-step counts.
  EXPECT_EQ(fp->Seq, sum);
  // The one data packet read by sendStart is not in r.seqs.
  EXPECT_GE(r.seqs.size() + 1, sum * 90 / 100);
  // No received sequence number reaches the finish total, so numbering stays below it.
  EXPECT_LT(*r.seqs.rbegin(), sum);
  EXPECT_EQ(r.badSize, 0u);
  EXPECT_LT(r.worstClockSkewNs, 1'000'000'000u);  // send times are wall-clock ns
  // The client's per-step counts are within 10% of the server's; the extra 1 covers the data
  // packet read by sendStart.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(r.perStep[i], (*steps)[i], (*steps)[i] * 0.10 + 1) << "step " << i;

  // The API's per-run account for kID, keyed by protocol and port.
  auto s = httpGet(d.addr(), d.apiPort(), std::string("/api/v1/seen/") + kID);
  ASSERT_EQ(s.status, 200);
  EXPECT_GE(s.body["udp"]["48000"]["count"].get<int>(), 2 + 50);  // hello, start, keepalives
  EXPECT_NE(d.log().find("stream 10000-50000 kbps 5 steps 1392 B, sent " + std::to_string(sum)), std::string::npos)
      << d.log();
}

// Each row starts its own server with the given flags. cookie says whether the hello should yield
// one; kind and reason are the expected first answer to a start, 0 meaning silence. Rows without a
// cookie skip the start.
TEST(Stream, AdmissionAnswersTable) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool cookie;
    std::uint8_t kind;
    std::uint32_t reason;
  } cases[] = {
      {"plain", {}, true, proto::kData, 0},
      {"always busy", {"--always-busy"}, true, proto::kBusy, 1},
      {"busy for a minute", {"--busy-for", "60"}, true, proto::kBusy, 1},
      {"always too many", {"--always-too-many"}, true, proto::kBusy, 2},
      {"start ignored", {"--ignore-start"}, true, 0, 0},
      {"hello ignored", {"--ignore-hello"}, false, 0, 0},
      {"no stream", {"--no-stream"}, false, 0, 0},
  };
  // Small stream: 2000 kbit/s, 500 ms, 500-byte packets, 2 steps; only the first answer is read.
  proto::StreamParams prm{2000, 500, 500, 2};
  for (const auto& c : cases) {
    std::vector<std::string> flags = {"--udp-ports", "48000", "--tcp-ports", "48010"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    // A fresh process per row, so one row's fault flags never affect another.
    auto started = DiagdProcess::start(uniqueLoopback(), flags);
    ASSERT_TRUE(started.has_value()) << c.name << ": " << started.error().text();
    DiagdProcess& d = *started;
    UdpClient u(d.addr());
    auto cookie = handshake(u, d, 48000);
    ASSERT_EQ(cookie.has_value(), c.cookie) << c.name;
    if (!cookie) continue;
    auto a = sendStart(u, d, 48000, *cookie, prm);
    EXPECT_EQ(a.kind, c.kind) << c.name;
    EXPECT_EQ(a.reason, c.reason) << c.name;
  }
}

TEST(Stream, ShortCookieSwitchSendsUnusableCookie) {
  START_DIAGD(d, "--udp-ports", "48000", "--tcp-ports", "48010", "--short-cookie");
  UdpClient u(d.addr());
  u.sendTo(d.addr(), 48000, proto::BuildStreamHello(kID));
  auto c = u.recvKind(proto::kCookie, kID, 700ms);
  ASSERT_TRUE(c.has_value());
  // The cookie datagram is cut to 30 bytes, too short for proto::Cookie to take a cookie from.
  EXPECT_EQ(c->size(), 30u);
  EXPECT_FALSE(proto::Cookie(*c).has_value());
}

TEST(Stream, StartNeedsTheCookieFromTheSameEndpoint) {
  START_DIAGD(d, "--udp-ports", "48000", "--tcp-ports", "48010");
  UdpClient u(d.addr());
  auto cookie = handshake(u, d, 48000);
  ASSERT_TRUE(cookie.has_value());
  proto::StreamParams prm{2000, 500, 500, 2};

  proto::CookieBytes wrong = *cookie;
  // Flipping every bit of the first byte gives a cookie the server never issued.
  wrong[0] ^= 0xFF;
  EXPECT_EQ(sendStart(u, d, 48000, wrong, prm).kind, 0) << "made-up cookie";
  // Same address but a different source port, so a cookie bound to the endpoint must not work
  // here.
  UdpClient other(d.addr());  // another source port
  EXPECT_EQ(sendStart(other, d, 48000, *cookie, prm).kind, 0) << "cookie used from elsewhere";
  // After the rejected start the other socket gets neither data nor busy.
  EXPECT_FALSE(other.recv(300ms).has_value()) << "nothing is sent to a third party";
  // Two rejected starts have not spent the cookie: the right endpoint is still admitted.
  EXPECT_EQ(sendStart(u, d, 48000, *cookie, prm).kind, proto::kData) << "right cookie, right endpoint";
}

TEST(Stream, StopAndLostKeepalivesEndTheStreamWithAFinish) {
  // Keepalives time out after 500 ms, and no Keepalive object is used, so in the second round only
  // their absence ends the stream.
  START_DIAGD(d, "--udp-ports", "48000", "--tcp-ports", "48010", "--keepalive-timeout", "500");
  proto::StreamParams prm{5000, 20000, 1000, 2};  // 20 s unless ended early
  // The packet count of an uninterrupted run; each round must end with under a quarter of it.
  const double full = prm.ExpectedPackets(0) + prm.ExpectedPackets(1);
  for (bool viaStop : {true, false}) {
    UdpClient u(d.addr());
    auto cookie = handshake(u, d, 48000);
    ASSERT_TRUE(cookie.has_value());
    auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(sendStart(u, d, 48000, *cookie, prm).kind, proto::kData);
    if (viaStop) {
      std::this_thread::sleep_for(300ms);
      // Sent three times, so that one lost datagram does not leave the stream running.
      for (int i = 0; i < 3; ++i) u.sendTo(d.addr(), 48000, proto::BuildStop(kID, *cookie));
    }
    auto f = u.recvKind(proto::kFinish, kID, 5s);
    ASSERT_TRUE(f.has_value()) << (viaStop ? "stop" : "keepalive");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
    std::uint32_t total = proto::Parse(*f)->Seq;
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, full / 4) << (viaStop ? "stop" : "keepalive");
  }
}

TEST(Stream, SecondStreamWaitsWhileTheServerIsFull) {
  // Room for one stream only. The second start gets the queue reason, and after the first stops
  // the same cookie is admitted.
  START_DIAGD(d, "--udp-ports", "48000", "--tcp-ports", "48010", "--max-streams", "1");
  proto::StreamParams prm{2000, 20000, 500, 2};
  UdpClient a(d.addr()), b(d.addr());
  auto ca = handshake(a, d, 48000);
  auto cb = handshake(b, d, 48000);
  ASSERT_TRUE(ca && cb);
  ASSERT_EQ(sendStart(a, d, 48000, *ca, prm).kind, proto::kData);
  auto busy = sendStart(b, d, 48000, *cb, prm);
  EXPECT_EQ(busy.kind, proto::kBusy);
  EXPECT_EQ(busy.reason, proto::kBusyQueue);
  // The first one stops; its place frees and the second is let in.
  for (int i = 0; i < 3; ++i) a.sendTo(d.addr(), 48000, proto::BuildStop(kID, *ca));
  // The finish shows the first stream has ended on the server side.
  ASSERT_TRUE(a.recvKind(proto::kFinish, kID, 2s));
  std::this_thread::sleep_for(500ms);  // the server reaps finished senders a few times a second
  EXPECT_EQ(sendStart(b, d, 48000, *cb, prm).kind, proto::kData);
}

TEST(Stream, TooManyInARowFromOneAddress) {
  // Two streams per address. Each run uses a new UdpClient, a new port on the same address, so the
  // third refusal shows the limit counts addresses, not endpoints.
  START_DIAGD(d, "--udp-ports", "48000", "--tcp-ports", "48010", "--streams-per-addr", "2");
  proto::StreamParams prm{1000, 200, 500, 1};
  for (int run = 0; run < 3; ++run) {
    UdpClient u(d.addr());
    auto c = handshake(u, d, 48000);
    ASSERT_TRUE(c.has_value());
    auto a = sendStart(u, d, 48000, *c, prm);
    if (run < 2) {
      EXPECT_EQ(a.kind, proto::kData) << "run " << run;
      // Waiting for the finish ends each run before the next one starts.
      u.recvKind(proto::kFinish, kID, 2s);
    } else {
      EXPECT_EQ(a.kind, proto::kBusy) << "run " << run;
      EXPECT_EQ(a.reason, proto::kBusyTooMany) << "run " << run;
    }
  }
}

TEST(Stream, LossFromAStepDropsDataButCountsIt) {
  // Loss from step 1 with no percentage given; per the options test that means 100.
  START_DIAGD(d, "--udp-ports", "48000", "--tcp-ports", "48010", "--stream-loss-from", "1");
  UdpClient u(d.addr());
  auto cookie = handshake(u, d, 48000);
  ASSERT_TRUE(cookie.has_value());
  // 8000 kbit/s over 1500 ms in 1000-byte packets and 3 steps.
  proto::StreamParams prm{8000, 1500, 1000, 3};
  ASSERT_EQ(sendStart(u, d, 48000, *cookie, prm).kind, proto::kData);
  Received r;
  {
    Keepalive ka(u, d, 48000, *cookie);
    r = receive(u, 3, 1000, 6s);
  }
  ASSERT_TRUE(r.finish.has_value());
  auto steps = proto::FinishSteps(*r.finish);
  ASSERT_TRUE(steps.has_value());
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_GT((*steps)[0], 0u);
  EXPECT_GT((*steps)[1], 0u);  // sent, as far as the finish says ...
  EXPECT_EQ(r.perStep[1], 0u);  // ... but nothing arrived
  EXPECT_EQ(r.perStep[2], 0u);
  // The 1 is the data packet sendStart consumed; allowing 5% for loopback drops, step 0 must
  // arrive nearly whole.
  EXPECT_GE(r.perStep[0] + 1, (*steps)[0] * 95 / 100);
}

}  // namespace
}  // namespace zv::test
