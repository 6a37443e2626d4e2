// What a command-line TARGET names: a block device of the disk table (a
// partition node as its partition's window of the disk) or an image file.
#pragma once

#include <cstdint>
#include <string>

#include "engines/api/recovery_engine.h"
#include "storage/guarded_medium.h"
#include "storage/medium.h"

namespace zelvo::app {

struct OpenedTarget {
  std::string target;  // as given
  MediumPtr medium;
  MediumOrigin origin;
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  uint32_t sectorSize = 512;
  std::string deviceNode;  // disks only: the whole disk's node
  uint32_t partition = 0;  // the table's number when the window is one partition of the target
  // The guard `medium` reads through once GuardTargetReads put it there.
  std::shared_ptr<CGuardedMedium> guard;
};

// Puts every later read of the target behind a guard (guarded_medium.h):
// errors told by cause, a medium that stops answering noticed, timed reads
// for devices and FUSE or network files, zeros for bad sectors in copies.
// Call it before the engine is created.
void GuardTargetReads(OpenedTarget& target, const ReadGuardOptions& options);

// Opens the target read-only with the window the engine factory is given.
// "TARGET@N" names partition N of the table inside TARGET (unless a file of
// that very name exists).
int32_t OpenTarget(const std::string& target, OpenedTarget& out);
// The same without the partition suffix: the text names the whole target.
int32_t OpenWholeTarget(const std::string& target, OpenedTarget& out);

// Why OpenTarget failed with `error`, in words a user can act on: a folder,
// a pipe or character device such as /dev/null, a missing file or disk.
std::string DescribeTargetError(const std::string& target, int32_t error);

}  // namespace zelvo::app
