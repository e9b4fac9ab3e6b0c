// The UI queue carries every change a background task makes to the window;
// these tests pin its ordering and waking, with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client/gui/ui_queue.h"

namespace zv::gui {
namespace {

TEST(UiQueue, RunsEveryTaskInPostingOrderPerThread) {
  UiQueue q;
  std::atomic<int> wakes{0};
  q.setWaker([&] { wakes++; });
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);  // touched only by the draining thread
  std::atomic<int> done{0};
  std::vector<std::jthread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) q.post([&seen, t, i] { seen[t].push_back(i); });
      done++;
    });
  // Drain concurrently with the producers, as the window loop does.
  size_t ran = 0;
  while (done.load() < kThreads || ran < size_t(kThreads) * kEach) ran += q.drain();
  EXPECT_EQ(ran, size_t(kThreads) * kEach);
  EXPECT_EQ(wakes.load(), kThreads * kEach);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t(kEach)) << "thread " << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(UiQueue, TaskPostedWhileDrainingRunsOnTheNextDrain) {
  UiQueue q;
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    if (runs < 3) q.post(again);
  };
  q.post(again);
  EXPECT_EQ(q.drain(), 1u);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(q.drain(), 1u);
  EXPECT_EQ(q.drain(), 1u);
  EXPECT_EQ(q.drain(), 0u);
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace zv::gui
