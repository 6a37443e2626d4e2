// The external player processes the program started, by process id, so that
// shutting down ends exactly those and no other process of the same name.
#pragma once

#include <sys/types.h>

namespace zelvo {

// Remembers a child process that the program started (user-interface thread).
void RegisterPlayerProcess(pid_t pid);
// Forgets it, e.g. once it has been waited for.
void ForgetPlayerProcess(pid_t pid);
// Ends every remembered child still running: SIGTERM, then SIGKILL after
// `graceMs`; each is reaped. Returns how many were ended.
int EndPlayerProcesses(int graceMs = 1000);

}  // namespace zelvo
