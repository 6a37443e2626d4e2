// Crash reports: on SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT a handler on
// its own stack writes "D-Error/<y>-<m>-<d>&<h>-<m>-<s>.dmp" (local time, no
// leading zeros) into the current directory, or into the fallback folder when
// the current directory cannot take it, then lets the signal end the process.
// The file (mode 0600) holds the signal, its code, the fault address, the
// stack as return addresses with symbol names where the executable exports
// them, and the process's memory map, so a crash can be symbolised offline.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>

namespace zelvo {

// Installs the handler once per process; `fallbackFolder` is where D-Error is
// made when the current directory refuses it. False when a handler could not
// be installed.
bool InstallCrashHandler(const std::filesystem::path& fallbackFolder);

// Moves where dumps go: `fallbackFolder` takes D-Error, and the current
// directory is tried first only when `useCurrentDirectory` (a scan whose
// medium holds the current directory turns it off). A D-Error that is not
// this user's own folder is never written into.
void SetCrashDumpFolders(const std::filesystem::path& fallbackFolder, bool useCurrentDirectory);

// "2015-7-3&9-5-7.dmp" for 09:05:07 on 3 July 2015.
std::string CrashDumpName(const std::tm& localTime);

}  // namespace zelvo
