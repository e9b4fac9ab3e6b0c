/*
 * Posts under the mutex and calls the waker after releasing it. drain swaps the whole queue out
 * under the lock and runs the tasks unlocked, so a task may post.
 */
#include "client/gui/ui_queue.h"

namespace zv::gui {

void UiQueue::setWaker(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
}

void UiQueue::post(Task task) {
  std::function<void()> waker;
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    waker = waker_;
  }
  if (waker) waker();
}

size_t UiQueue::drain() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(tasks_);
  }
  for (auto& t : batch) t();
  return batch.size();
}

}  // namespace zv::gui
