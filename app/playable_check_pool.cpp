/*
 * Runs playable checks on background threads that share one mutex-guarded queue. Check queues a
 * task and hands back its future, starting a thread per call until the limit is reached; Work
 * takes tasks in order until the destructor stops it.
 */
#include "app/playable_check_pool.h"

#include <algorithm>

namespace zelvo::app {

PlayableCheckPool::PlayableCheckPool(unsigned threads) : threads_(std::max(1u, threads)) {}

PlayableCheckPool::~PlayableCheckPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Checks not yet started are dropped, and their futures report a broken promise. Those already
    // running are waited for by the joins.
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

unsigned PlayableCheckPool::DefaultThreads() {
  const unsigned processors = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0, which gives one thread; 8 processors give 7, and 32 give
  // 16.
  return std::clamp(processors > 1 ? processors - 1 : 1u, 1u, 16u);
}

std::future<PlayableVerdict> PlayableCheckPool::Check(std::filesystem::path file, VerifyDepth depth) {
  std::packaged_task<PlayableVerdict()> task([file = std::move(file), depth] { return CheckPlayable(file, depth); });
  std::future<PlayableVerdict> verdict = task.get_future();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (workers_.size() < threads_) {
      workers_.emplace_back([this] { Work(); });
    }
  }
  wake_.notify_one();
  return verdict;
}

void PlayableCheckPool::Work() {
  for (;;) {
    std::packaged_task<PlayableVerdict()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked so that other workers can proceed; an exception goes into the future, not out
    // of the thread.
    task();
  }
}

}  // namespace zelvo::app
