// Starting the external player as a child process and watching its merged
// standard output and error: playback counts as started at the first '%'
// it prints (mpv's status line), and as failed when it ends without one.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <filesystem>
#include <string>
#include <string_view>

#include "ui/preview/player_settings.h"

namespace zelvo::ui {

struct SpawnedPlayer {
  pid_t pid = -1;
  int outputFd = -1;  // read end of the pipe behind the child's stdout and stderr
  int error = 0;      // errno when the player could not be started (ENOENT: not found)
};

// Starts PlayerArguments(settings, file) directly (posix_spawnp, no shell)
// in a process group of its own, with stdin from /dev/null, stdout and
// stderr on one pipe, default signal handling and no other inherited
// descriptors. The caller owns the pid and the descriptor.
SpawnedPlayer SpawnPlayer(const PlayerSettings& settings, const std::filesystem::path& file,
                          const PlayerPlace& place = {});

// Whether a player's output says that it could not open a sound output
// (mpv: "Could not open/initialize audio device", "Failed to initialize audio driver").
bool SaysNoSoundOutput(std::string_view output);

// Watches one started player on the user-interface thread. Concluded(true)
// comes at the first '%' of its output; Concluded(false) when its output
// ends without one, or when the player has ended and settleRounds × roundMs
// passed without one. Output after the '%' is read and dropped, so the
// player never blocks on a full pipe. The watch reaps the player once it
// ends (and forgets it in the shell's list of players first); destroying the
// watch earlier leaves the player running and registered.
class CPlayerWatch : public QObject {
  Q_OBJECT
 public:
  CPlayerWatch(const SpawnedPlayer& player, const PlayerSettings& settings, QObject* parent = nullptr);
  ~CPlayerWatch() override;

  pid_t pid() const { return pid_; }
  bool concluded() const { return concluded_; }
  // Its output, until it concluded, said that it had no sound output.
  bool noSoundOutput() const { return SaysNoSoundOutput(head_); }
  bool ended() const { return ended_; }

 signals:
  void Concluded(bool started);
  // The player has ended and was reaped.
  void Ended();

 private:
  void ReadOutput();
  void CheckProcess();
  void CloseOutput();
  void Conclude(bool started);

  pid_t pid_;
  int fd_;
  std::string head_;  // the output before the conclusion, its first kHeadBytes
  bool concluded_ = false;
  bool ended_ = false;
  int settleLeft_;
  int roundMs_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer poll_;
};

}  // namespace zelvo::ui
