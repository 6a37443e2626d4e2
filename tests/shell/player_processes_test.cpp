#include "shell/player_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvo {
namespace {

pid_t StartSleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST(PlayerProcesses, EndsOnlyThePlayersItStarted) {
  const pid_t player = StartSleeper();
  const pid_t other = StartSleeper();  // e.g. a player the user started: same name, not ours
  const pid_t finished = StartSleeper();
  ASSERT_GT(player, 0);
  ASSERT_GT(other, 0);
  RegisterPlayerProcess(player);
  RegisterPlayerProcess(finished);
  ::kill(finished, SIGKILL);
  ::waitpid(finished, nullptr, 0);  // already ended and reaped: must be left alone

  EXPECT_EQ(EndPlayerProcesses(), 1);
  EXPECT_NE(::kill(player, 0), 0) << "the player still runs";
  EXPECT_EQ(::kill(other, 0), 0) << "a process the program did not start was ended";
  EXPECT_EQ(EndPlayerProcesses(), 0);  // each is ended once

  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

}  // namespace
}  // namespace zelvo
