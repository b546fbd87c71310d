#pragma once
// The asynchronous runtime: a fixed pool of worker threads that runs one task per task command.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class Runtime {
 public:
  // threads == 0 means one per hardware thread (at least two).
  explicit Runtime(std::size_t threads = 0);
  ~Runtime();  // finishes queued tasks, then joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Thread-safe. The task must not throw; one that does ends the process.
  void spawn(std::function<void()> task);
  std::size_t size() const { return workers_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace host
