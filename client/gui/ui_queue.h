// The UI queue: background tasks never touch widgets or window state; they
// post closures here, and the window's loop runs them in order on its own
// thread every frame. Posting wakes the loop.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace zv::gui {

class UiQueue {
 public:
  using Task = std::function<void()>;

  // Called after each post, from the posting thread (the window sets it to
  // glfwPostEmptyEvent so a sleeping loop wakes up).
  void setWaker(std::function<void()> waker);

  void post(Task task);

  // Runs every task posted so far, in order. Tasks posted while draining run
  // on the next call, so a task that re-posts itself cannot starve the loop.
  // Returns how many ran.
  size_t drain();

 private:
  std::mutex mu_;
  std::deque<Task> tasks_;
  std::function<void()> waker_;
};

}  // namespace zv::gui
