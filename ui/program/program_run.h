// Start-up, single instance and shutdown of the desktop program.
#pragma once

namespace zelvo {

// The whole life of the program; returns its exit status (0, or
// kExitRecoveryRefused when the kill switch stopped a recovery).
int RunProgram(int argc, char** argv);

// The skinned box a later copy shows when the running one does not show
// its window: "Zelvo Video Recovery is running.".
void ShowAlreadyRunning();

}  // namespace zelvo
