// The playable checks of a recovery's copies, on worker threads beside the
// copying: each check is asked for as its copy is placed and answers
// through its own future, so that the caller hands the verdicts on in the
// order of the copies whatever order the checks end in.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engines/recovery/playable_check.h"

namespace zelvo::app {

class PlayableCheckPool {
 public:
  // `threads` workers (at least one), started when the first check is asked for.
  explicit PlayableCheckPool(unsigned threads);
  // Waits for the checks under way; those not begun are dropped.
  ~PlayableCheckPool();
  PlayableCheckPool(const PlayableCheckPool&) = delete;
  PlayableCheckPool& operator=(const PlayableCheckPool&) = delete;

  std::future<PlayableVerdict> Check(std::filesystem::path file, VerifyDepth depth);
  unsigned Threads() const { return threads_; }

  // Workers for a recovery on this machine: the processors but the one
  // that copies.
  static unsigned DefaultThreads();

 private:
  void Work();

  const unsigned threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<PlayableVerdict()>> queue_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace zelvo::app
