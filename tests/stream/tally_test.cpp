// Reception bookkeeping of the stream test, datagram by datagram, without
// a network: the stop rules, duplicates, gaps, reordering, and the step
// results with their rounding.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/probes/stream_test.h"

namespace zv::stream {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The parameters the path run uses: 10..50 Mbit/s in 5 steps of 1.2 s,
// 1392-byte packets.
proto::StreamParams pathParams() { return proto::StreamParams{50000, 6000, 1392, 5}; }

// Feeds data packets with a fixed spacing and a fixed one-way delay.
struct Feeder {
  Tally& t;
  Clock::time_point now = Clock::time_point{} + std::chrono::seconds(100);
  microseconds spacing{200};
  int64_t owdNs = 5'000'000;  // 5 ms
  int stops = 0;

  Tally::Act one(uint32_t seq, int step, size_t len = 1392) {
    now += spacing;
    const int64_t unixNs = 1'700'000'000'000'000'000 + (now.time_since_epoch().count());
    Tally::Act a = t.data(seq, step, len, now, unixNs, static_cast<uint64_t>(unixNs - owdNs));
    if (a == Tally::Act::SendStop) stops++;
    return a;
  }
  void run(uint32_t from, uint32_t to, int step) {  // [from, to)
    for (uint32_t s = from; s < to; ++s) one(s, step);
  }
};

TEST(StreamRound1, HalfUpToOneDecimal) {
  struct Case {
    double in, want;
  } cases[] = {{0, 0}, {0.05, 0.1}, {0.04, 0}, {12.25, 12.3}, {2.449, 2.4}, {99.95, 100}, {-0.04, 0}, {-0.26, -0.2}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(round1(c.in), c.want) << "round1(" << c.in << ")";
}

TEST(StreamTally, StepChangeStopsBelowNinetyFivePercentOfExpected) {
  // 0.95 x 1077.6 = 1023.7: 1020 packets in step 0 are too few, 1024 enough.
  struct Case {
    uint32_t step0;
    bool stop;
  } cases[] = {{1020, true}, {1023, true}, {1024, false}, {1078, false}};
  for (const auto& c : cases) {
    Tally t(pathParams());
    Feeder f{t};
    f.run(0, c.step0, 0);
    EXPECT_FALSE(t.stopped()) << c.step0;
    Tally::Act a = f.one(c.step0, 1);
    EXPECT_EQ(a == Tally::Act::SendStop, c.stop) << "step 0 with " << c.step0 << " packets";
    EXPECT_EQ(t.stopped(), c.stop) << c.step0;
    EXPECT_EQ(t.watchedStep(), 1) << c.step0;
  }
}

TEST(StreamTally, InStepLossStopsAboveFivePercentOfSpan) {
  // 400 counted in 1000..1399, then one packet far ahead: the span
  // 1000..top holds (top - 1000 + 1) numbers of which 401 arrived.
  struct Case {
    uint32_t top;
    bool stop;
  } cases[] = {{1430, true},    // 30 missing of 431 > 21.55
               {1421, false},   // 21 missing of 422: 21 > 21.1 is false
               {1422, true}};   // 22 missing of 423 > 21.15
  for (const auto& c : cases) {
    Tally t(pathParams());
    Feeder f{t};
    f.run(1000, 1400, 0);
    ASSERT_FALSE(t.stopped());
    EXPECT_EQ(f.one(c.top, 0) == Tally::Act::SendStop, c.stop) << "top " << c.top;
  }
}

TEST(StreamTally, InStepRuleWaitsForThreeHundredPackets) {
  Tally t(pathParams());
  Feeder f{t};
  f.run(0, 299, 0);
  // A wide hole with only 299 counted is not judged yet.
  EXPECT_EQ(f.one(900, 0), Tally::Act::Go);
  EXPECT_FALSE(t.stopped());
  // The next packet is judged: 300 counted over 0..901.
  EXPECT_EQ(f.one(901, 0), Tally::Act::SendStop);
}

TEST(StreamTally, StopIsAskedOnceAndLaterStepsStillCount) {
  Tally t(pathParams());
  Feeder f{t};
  f.run(0, 500, 0);   // far below 1023.7
  f.run(500, 2500, 1);
  f.run(2500, 3000, 2);
  EXPECT_EQ(f.stops, 1);
  EXPECT_TRUE(t.stopped());
  EXPECT_EQ(t.watchedStep(), 2);
  EXPECT_EQ(t.step(1).recv, 2000);
  EXPECT_EQ(t.step(2).recv, 500);
}

TEST(StreamTally, DuplicateMovesNothing) {
  Tally t(pathParams());
  Feeder f{t};
  f.run(0, 10, 0);
  f.spacing = milliseconds(50);  // a long pause before the copy arrives
  f.one(5, 0);
  f.one(3, 0);
  f.spacing = microseconds(200);
  f.run(10, 12, 0);
  StreamResult r;
  t.results(r);
  EXPECT_EQ(r.Recv, 12);
  EXPECT_EQ(t.step(0).recv, 12);
  EXPECT_EQ(r.Reordered, 0);
  // The gap before seq 10 spans both copies (100.2 ms), so the copies
  // themselves were not counted as arrivals.
  EXPECT_DOUBLE_EQ(r.MaxGapMs, 100.2);
}

TEST(StreamTally, ReorderedCountsPacketsBehindTheHighest) {
  Tally t(pathParams());
  Feeder f{t};
  for (uint32_t s : {0u, 1u, 4u, 2u, 3u, 5u, 7u, 6u}) f.one(s, 0);
  StreamResult r;
  t.results(r);
  EXPECT_EQ(r.Reordered, 3);  // 2, 3 and 6
  EXPECT_EQ(r.Recv, 8);
  EXPECT_EQ(r.Sent, 8);  // no finish: highest + 1
}

TEST(StreamTally, GapIsMeasuredOnlyUntilStopped) {
  Tally t(pathParams());
  Feeder f{t};
  f.run(0, 100, 0);
  f.spacing = microseconds(7250);
  f.one(100, 0);
  f.spacing = microseconds(200);
  f.run(101, 400, 0);
  f.spacing = milliseconds(40);
  f.one(900, 0);  // stop: 900 - 0 - 400 > 0.05 x 901
  ASSERT_TRUE(t.stopped());
  f.spacing = milliseconds(300);  // the server winds down: not a gap
  f.one(901, 0);
  StreamResult r;
  t.results(r);
  // The stopping packet stops first, so neither its own 40 ms gap nor the
  // wind-down counts: 7.25 ms rounds half up to 7.3.
  EXPECT_DOUBLE_EQ(r.MaxGapMs, 7.3);
}

TEST(StreamTally, StepIndexPastTheLastCountsAsLast) {
  Tally t(proto::StreamParams{20000, 2000, 1392, 2});
  Feeder f{t};
  f.one(0, 0);
  f.one(1, 9);
  EXPECT_EQ(t.step(1).recv, 1);
  EXPECT_EQ(t.watchedStep(), 1);
}

TEST(StreamTally, FinishEndsReceptionOrShortensTheReadLimit) {
  Tally t(pathParams());
  Feeder f{t};
  f.run(0, 10, 0);
  EXPECT_EQ(t.readLimit(), kReadLimit);
  EXPECT_EQ(t.finish(12, std::vector<uint32_t>{12}), Tally::Act::Go);
  EXPECT_EQ(t.readLimit(), kReadLimitAfterFinish);
  f.run(10, 12, 0);
  EXPECT_EQ(t.finish(12, std::vector<uint32_t>{12}), Tally::Act::End);
}

TEST(StreamTally, StepsAfterTheFirstBadDoNotRaiseMaxOK) {
  // Losses 0.5 %, 3.0 %, 1.0 % in the first three steps.
  Tally t(pathParams());
  Feeder f{t};
  f.run(0, 995, 0);
  f.run(1000, 1000 + 1940, 1);
  f.run(3000, 3000 + 2970, 2);
  t.finish(6000, std::vector<uint32_t>{1000, 2000, 3000});
  StreamResult r;
  t.results(r);
  ASSERT_EQ(r.Steps.size(), 3u);
  EXPECT_DOUBLE_EQ(r.Steps[0].LossPct, 0.5);
  EXPECT_DOUBLE_EQ(r.Steps[1].LossPct, 3.0);
  EXPECT_DOUBLE_EQ(r.Steps[2].LossPct, 1.0);
  EXPECT_EQ(r.MaxOKKbps, 10000);
  EXPECT_DOUBLE_EQ(r.LossPct, 0.5);
  EXPECT_DOUBLE_EQ(r.Mbps, r.Steps[0].Mbps);
  EXPECT_EQ(r.Sent, 6000);
  EXPECT_EQ(r.Recv, 995 + 1940 + 2970);
  EXPECT_TRUE(r.Stopped);  // 995 < 1023.7 at the step change
  EXPECT_EQ(r.Error, "");
}

TEST(StreamTally, FirstStepBadGivesItsFiguresAndNoMaxOK) {
  Tally t(pathParams());
  Feeder f{t};
  f.run(0, 900, 0);
  f.run(1000, 2000, 1);
  t.finish(2155, std::vector<uint32_t>{1000, 1155});
  StreamResult r;
  t.results(r);
  ASSERT_EQ(r.Steps.size(), 2u);
  EXPECT_EQ(r.MaxOKKbps, 0);
  EXPECT_DOUBLE_EQ(r.LossPct, 10.0);
  EXPECT_DOUBLE_EQ(r.Steps[1].LossPct, 13.4);  // 155 / 1155 = 13.42 %
  EXPECT_DOUBLE_EQ(r.DelayP95Ms, 0);            // no good step: nothing pooled
}

TEST(StreamTally, WithoutFinishStepsUseTheExpectedCount) {
  // expected(0) = 10000 x 1000 x 0.125 x 1.2 / 1392 = 1077.59 -> 1078.
  Tally t(pathParams());
  Feeder f{t};
  f.spacing = microseconds(1000);
  f.run(0, 1078, 0);
  StreamResult r;
  t.results(r);
  ASSERT_EQ(r.Steps.size(), 1u);  // step 1 counted nothing and was not reported
  EXPECT_EQ(r.Steps[0].Sent, 1078);
  EXPECT_EQ(r.Steps[0].Kbps, 10000);
  EXPECT_DOUBLE_EQ(r.Steps[0].LossPct, 0);
  // 1078 x 1392 bytes over 1.077 s = 11.146 Mbit/s.
  EXPECT_DOUBLE_EQ(r.Steps[0].Mbps, 11.1);
  EXPECT_EQ(r.MaxOKKbps, 10000);
  EXPECT_EQ(r.Sent, 1078);
}

TEST(StreamTally, MoreReceivedThanReportedIsNoNegativeLoss) {
  Tally t(pathParams());
  Feeder f{t};
  f.run(0, 50, 0);
  t.finish(50, std::vector<uint32_t>{40});
  StreamResult r;
  t.results(r);
  ASSERT_EQ(r.Steps.size(), 1u);
  EXPECT_DOUBLE_EQ(r.Steps[0].LossPct, 0);
}

TEST(StreamTally, FinishWithNoStepCountsListsNothingUncounted) {
  // A finish that carries an empty per-step list: a step with packets is
  // listed with Sent 0 and loss 0; the first empty step ends the list.
  Tally t(pathParams());
  Feeder f{t};
  f.run(0, 20, 0);
  t.finish(20, std::vector<uint32_t>{});
  StreamResult r;
  t.results(r);
  ASSERT_EQ(r.Steps.size(), 1u);
  EXPECT_EQ(r.Steps[0].Sent, 0);
  EXPECT_EQ(r.Steps[0].Recv, 20);
  EXPECT_DOUBLE_EQ(r.Steps[0].LossPct, 0);
}

TEST(StreamTally, NothingCountedIsStreamNotArrived) {
  struct Case {
    const char* name;
    bool finish;
    size_t steps;
    int64_t sent;
  } cases[] = {{"no finish", false, 0, 0}, {"finish with counts", true, 5, 5000}};
  for (const auto& c : cases) {
    Tally t(pathParams());
    if (c.finish) t.finish(5000, std::vector<uint32_t>{1000, 1000, 1000, 1000, 1000});
    StreamResult r;
    t.results(r);
    EXPECT_EQ(r.Error, kErrNoStream) << c.name;
    EXPECT_DOUBLE_EQ(r.LossPct, 100) << c.name;
    EXPECT_EQ(r.Steps.size(), c.steps) << c.name;
    EXPECT_EQ(r.Sent, c.sent) << c.name;
    EXPECT_EQ(r.MaxOKKbps, 0) << c.name;
  }
}

TEST(StreamTally, DelayP95IsTakenAtNinetyFivePercentOfTheSortedPool) {
  // 40 packets with one-way delays 10, 11, ..., 49 ms (arriving in a
  // shuffled order): position 40 x 95 / 100 = 38 holds 48, minus 10 = 38.
  Tally t(pathParams());
  Feeder f{t};
  for (uint32_t i = 0; i < 40; ++i) {
    uint32_t k = (i * 7) % 40;
    f.owdNs = (10 + static_cast<int64_t>(k)) * 1'000'000 + 40'000;  // plus 0.04 ms
    f.one(i, 0);
  }
  t.finish(40, std::vector<uint32_t>{40});
  StreamResult r;
  t.results(r);
  EXPECT_DOUBLE_EQ(r.DelayP95Ms, 38);
}

TEST(StreamTally, DelayPoolsOnlyTheGoodRun) {
  // Step 0 clean with 1 ms delays, step 1 lossy with 90 ms delays: the
  // lossy step's delays stay out of the percentile.
  Tally t(proto::StreamParams{2000, 2000, 1000, 2});
  Feeder f{t};
  f.owdNs = 1'000'000;
  f.run(0, 125, 0);  // expected(0) = 1000 kbps x 1 s / 8000 bits = 125
  f.owdNs = 90'000'000;
  f.run(125, 175, 1);
  t.finish(375, std::vector<uint32_t>{125, 250});
  StreamResult r;
  t.results(r);
  ASSERT_EQ(r.Steps.size(), 2u);
  EXPECT_EQ(r.MaxOKKbps, 1000);
  EXPECT_DOUBLE_EQ(r.DelayP95Ms, 0);
  EXPECT_DOUBLE_EQ(r.Steps[1].LossPct, 80);
}

}  // namespace
}  // namespace zv::stream
