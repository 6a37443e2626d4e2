// The progress and stop protocol every task window shares, free of any
// window toolkit: one worker thread per task, a task lock that every
// progress report takes, a cancel flag set once the user confirmed stopping
// and a done flag the worker raises when its loop has ended.
//
// The lock is what pauses a task: while the user-interface thread holds it
// (the stop question is open), a worker that reports waits at the lock.
// Reports never touch controls themselves; they hand a copy of what to show
// to the user-interface thread through `UiPost`, which only queues it, so a
// report cannot deadlock against an open question.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace zelvo::ui {

// Queues an action to run later on the user-interface thread; never blocks.
using UiPost = std::function<void(std::function<void()>)>;

// How often a confirmed stop looks at the done flag.
inline constexpr std::chrono::milliseconds kDonePollInterval{50};

class CTaskProtocol {
 public:
  explicit CTaskProtocol(UiPost post);
  ~CTaskProtocol();  // waits for the worker
  CTaskProtocol(const CTaskProtocol&) = delete;
  CTaskProtocol& operator=(const CTaskProtocol&) = delete;

  // Starts the worker thread once; later calls do nothing.
  void Start(std::function<void()> worker);
  // Waits for the worker thread to end (the window calls it when it goes).
  void Join();

  // --- worker side ---
  // A progress report: under the task lock, returns kScanCancelled when the
  // user confirmed stopping; otherwise `show` (which may be empty) is
  // queued for the user-interface thread and 0 returned.
  int32_t Report(std::function<void()> show);
  // Queues an action for the user-interface thread.
  void Post(std::function<void()> action);
  // Runs `ask` on the user-interface thread and waits for its answer (the
  // resume question of a scan). Call only from the worker, outside a report.
  int Ask(std::function<int()> ask);
  // Raises the done flag (waking a waiting stop) and queues `close`.
  void Finish(std::function<void()> close);

  // --- user-interface side ---
  // The stop question: takes the task lock and holds it while `question`
  // runs (its box is open); true when it answered yes, which sets the
  // cancel flag. Then, after the lock is left, waits for the done flag,
  // testing it every kDonePollInterval and calling `pump` (the event loop)
  // between tests. A question asked while another is open, or after the
  // worker finished, is not asked again: false.
  bool AskToStop(const std::function<bool()>& question, const std::function<void()>& pump);

  // Runs on the worker at the start of every report, before the lock; set
  // before Start. Tests hold a task there to stop it at a known point.
  void SetReportHook(std::function<void()> hook) { reportHook_ = std::move(hook); }

  bool Cancelled() const { return cancel_.load(); }
  // The flag a confirmed stop raises, for loops that poll it themselves.
  const std::atomic<bool>* CancelFlag() const { return &cancel_; }
  bool Done() const { return done_.load(); }
  bool Started() const { return worker_.joinable(); }

 private:
  UiPost post_;
  std::function<void()> reportHook_;
  std::mutex taskLock_;
  std::mutex doneLock_;
  std::condition_variable doneChanged_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  bool asking_ = false;  // user-interface thread only
  std::thread worker_;
};

}  // namespace zelvo::ui
