// The task protocol between a worker and a user-interface thread, without
// any window: reports pause while the stop question is open, a declined
// question lets the task go on, a confirmed one stops it at its next report
// and returns once the done flag is up. Also built under ThreadSanitizer.
#include "ui/tasks/protocol/task_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "storage/error_codes.h"

namespace zelvo::ui {
namespace {

using namespace std::chrono_literals;

// A user-interface thread's queue: actions posted from any thread, run by
// whoever pumps it (the test's main thread).
class UiQueue {
 public:
  UiPost Poster() {
    return [this](std::function<void()> action) {
      {
        const std::lock_guard<std::mutex> hold(lock_);
        actions_.push_back(std::move(action));
      }
      changed_.notify_all();
    };
  }
  // Runs what is queued now; returns how many actions ran.
  int Pump() {
    std::deque<std::function<void()>> now;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      now.swap(actions_);
    }
    for (auto& action : now) action();
    return static_cast<int>(now.size());
  }
  // Pumps until `until` holds or 5 s pass.
  bool PumpUntil(const std::function<bool()>& until) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!until()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pump();
      std::unique_lock<std::mutex> wait(lock_);
      changed_.wait_for(wait, 2ms);
    }
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> actions_;
};

// A worker that reports until told to stop or cancelled; its last result
// and the reports shown on the user-interface thread are kept.
struct Task {
  UiQueue ui;
  CTaskProtocol protocol{ui.Poster()};
  std::atomic<int> reports{0};  // reports the worker made
  int shown = 0;                // reports the user-interface thread showed
  std::atomic<int32_t> result{1};
  std::atomic<bool> closed{false};
  int closeCode = 0;

  void Run(int maxReports) {
    protocol.Start([this, maxReports] {
      int32_t status = 0;
      for (int i = 0; i < maxReports && status == 0; ++i) {
        status = protocol.Report([this] { ++shown; });
        if (status == 0) ++reports;
        std::this_thread::sleep_for(1ms);
      }
      result = status;
      protocol.Finish([this, status] {
        closeCode = status == kScanCancelled ? 2 : 1;
        closed = true;
      });
    });
  }
};

TEST(TaskProtocol, ReportsPauseWhileTheQuestionIsOpenAndADeclineGoesOn) {
  Task task;
  task.Run(1000000);
  ASSERT_TRUE(task.ui.PumpUntil([&] { return task.shown >= 5; }));
  int duringQuestion = -1;
  const bool stopped = task.protocol.AskToStop(
      [&] {
        // The box is open: the worker may finish the report it was in, then waits.
        std::this_thread::sleep_for(20ms);
        const int before = task.reports.load();
        std::this_thread::sleep_for(80ms);
        duringQuestion = task.reports.load() - before;
        return false;
      },
      [&] { task.ui.Pump(); });
  EXPECT_FALSE(stopped);
  EXPECT_EQ(duringQuestion, 0);
  EXPECT_FALSE(task.protocol.Cancelled());
  // Declined: the task goes on reporting.
  const int after = task.reports.load();
  ASSERT_TRUE(task.ui.PumpUntil([&] { return task.reports.load() > after + 5; }));
  EXPECT_FALSE(task.protocol.Done());

  // Confirmed: the next report says cancelled, the worker finishes, and the
  // question returns only once the done flag is up.
  EXPECT_TRUE(task.protocol.AskToStop([] { return true; }, [&] { task.ui.Pump(); }));
  EXPECT_TRUE(task.protocol.Done());
  EXPECT_EQ(task.result.load(), kScanCancelled);
  ASSERT_TRUE(task.ui.PumpUntil([&] { return task.closed.load(); }));
  EXPECT_EQ(task.closeCode, 2);
  task.protocol.Join();
}

TEST(TaskProtocol, AFinishedTaskIsNotAskedAndReportsAllArriveInOrder) {
  Task task;
  task.Run(50);
  ASSERT_TRUE(task.ui.PumpUntil([&] { return task.closed.load(); }));
  task.ui.Pump();
  EXPECT_EQ(task.shown, 50);
  EXPECT_EQ(task.closeCode, 1);
  bool asked = false;
  EXPECT_FALSE(task.protocol.AskToStop([&] { return asked = true; }, {}));
  EXPECT_FALSE(asked);
}

TEST(TaskProtocol, TheWorkerAsksOnTheUserInterfaceThread) {
  UiQueue ui;
  CTaskProtocol protocol(ui.Poster());
  const auto uiThread = std::this_thread::get_id();
  std::atomic<bool> askedThere{false};
  std::atomic<int> answer{0};
  protocol.Start([&] {
    answer = protocol.Ask([&] {
      askedThere = std::this_thread::get_id() == uiThread;
      return 7;
    });
    protocol.Finish({});
  });
  ASSERT_TRUE(ui.PumpUntil([&] { return protocol.Done(); }));
  protocol.Join();
  EXPECT_TRUE(askedThere.load());
  EXPECT_EQ(answer.load(), 7);
}

TEST(TaskProtocol, AnAskNeverAnsweredDoesNotHangTheWorker) {
  std::mutex lock;
  std::function<void()> dropped;
  CTaskProtocol protocol([&](std::function<void()> action) {
    const std::lock_guard<std::mutex> hold(lock);
    dropped = std::move(action);
  });
  std::atomic<int> answer{-1};
  protocol.Start([&] { answer = protocol.Ask([] { return 1; }); });
  for (bool queued = false; !queued; std::this_thread::sleep_for(1ms)) {
    const std::lock_guard<std::mutex> hold(lock);
    queued = static_cast<bool>(dropped);
    // The window went: the queued question is thrown away unanswered.
    if (queued) dropped = nullptr;
  }
  protocol.Join();
  EXPECT_EQ(answer.load(), 0);
}

}  // namespace
}  // namespace zelvo::ui
