/*
 * Coordinates a worker thread with the user-interface thread. The worker reports, asks and
 * finishes by queuing actions through post_, while AskToStop pauses its reports by holding
 * taskLock_. A confirmed stop sets cancel_, which the next report returns, and then waits for
 * Finish to raise done_.
 */
#include "ui/tasks/protocol/task_protocol.h"

#include <future>
#include <memory>

#include "storage/error_codes.h"

namespace zelvo::ui {

CTaskProtocol::CTaskProtocol(UiPost post) : post_(std::move(post)) {}

CTaskProtocol::~CTaskProtocol() { Join(); }

void CTaskProtocol::Start(std::function<void()> worker) {
  if (worker_.joinable()) return;
  worker_ = std::thread(std::move(worker));
}

void CTaskProtocol::Join() {
  // A thread cannot join itself, so a call from the worker returns at once.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

int32_t CTaskProtocol::Report(std::function<void()> show) {
  if (reportHook_) reportHook_();
  const std::lock_guard<std::mutex> hold(taskLock_);
  // Tested under the lock, so a report held up by the open question sees its answer.
  if (cancel_.load()) return kScanCancelled;
  if (show) post_(std::move(show));
  return 0;
}

void CTaskProtocol::Post(std::function<void()> action) { post_(std::move(action)); }

int CTaskProtocol::Ask(std::function<int()> ask) {
  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> result = answer->get_future();
  post_([answer, ask = std::move(ask)] { answer->set_value(ask()); });
  answer.reset();  // the queued question alone keeps the promise: dropped unasked, it breaks
  try {
    return result.get();
  } catch (const std::future_error&) {
    return 0;  // the window went before it could ask: no answer
  }
}

void CTaskProtocol::Finish(std::function<void()> close) {
  {
    // Taken so that the flag cannot change between a waiter's test and its sleep, which would lose
    // the wake-up.
    const std::lock_guard<std::mutex> hold(doneLock_);
    done_.store(true);
  }
  doneChanged_.notify_all();
  if (close) post_(std::move(close));
}

bool CTaskProtocol::AskToStop(const std::function<bool()>& question, const std::function<void()>& pump) {
  // The question may run an event loop that calls this again, and locking taskLock_ twice on one
  // thread is undefined.
  if (asking_ || done_.load()) return false;
  asking_ = true;
  bool yes = false;
  {
    // Held while the box is open: a worker reporting meanwhile waits here.
    const std::lock_guard<std::mutex> hold(taskLock_);
    yes = question();
    if (yes) cancel_.store(true);
  }
  if (yes) {
    std::unique_lock<std::mutex> wait(doneLock_);
    while (!done_.load()) {
      doneChanged_.wait_for(wait, kDonePollInterval, [this] { return done_.load(); });
      if (done_.load()) break;
      // Released so that Finish can take doneLock_ while pump runs. Pumping also serves a worker
      // blocked in Ask, whose question would otherwise stay queued and keep done_ from being
      // raised.
      wait.unlock();
      if (pump) pump();
      wait.lock();
    }
  }
  asking_ = false;
  return yes;
}

}  // namespace zelvo::ui
