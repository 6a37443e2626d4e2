// The saved deep scan of a medium as the faces see it: whether there is one
// to resume, dropping it, and the carved duplicates a deep listing leaves out.
// Only this layer knows which engine is the deep scan coordinator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/api/found_listing.h"
#include "engines/api/recovery_engine.h"

namespace zelvo::app {

struct ListedRecord;

// True when `engine` is a deep scan whose medium has a saved scan it would
// resume on its next Scan.
bool HasResumableScan(IFileRecoveryParse& engine);

// True when `engine` is the deep scan coordinator.
bool IsDeepScan(IFileRecoveryParse& engine);

// What a deep scan's saved scan holds, as the faces tell the user.
struct SavedScanFacts {
  bool complete = false;   // swept to the end: resuming loads its results
  uint64_t filesFound = 0; // files its listing gave (records found when it was never listed)
  std::string savedAt;     // local time of its last save, "2026-12-18 19:30"
};
// False when `engine` has no saved scan it would resume.
bool DescribeSavedScan(IFileRecoveryParse& engine, SavedScanFacts& out);

// A deep scan's listing (`entries`, after its copies are dropped) keeps its
// count of files beside each saved scan, so that the next deep scan's
// question gives the count the summary gave; ForgetListedFiles drops it
// before a scan goes on with a saved one. No effect on other engines.
void RememberListedFiles(IFileRecoveryParse& engine, const std::vector<ListedRecord>& entries);
void ForgetListedFiles(IFileRecoveryParse& engine);

// Drops the saved scan, so the next Scan starts afresh. No effect on other engines.
void DeclineResume(IFileRecoveryParse& engine);

// A deep scan lists a carved file only when no file-system find starts at
// its sector on the same volume, whatever kind each is taken for (a find
// whose header is damaged there keeps a carved file of another kind):
// drops the carved copies from `entries`.
void DropCarvedCopies(IFileRecoveryParse& engine, std::vector<ListedRecord>& entries);

// A file that two file-system engines found at the same place (same volume,
// file system family, first cluster or MFT record, and size) is listed once:
// the copy with the better name and folder stays (a real folder before a
// rebuilt lost one, then the quick engine's), the others are dropped.
void DropSamePlaceCopies(std::vector<ListedRecord>& entries);

}  // namespace zelvo::app
