// One medium handed to the scan and search windows: what to open, how its
// stage line names it, and the scan session that the scan window makes and
// the search window, the recover window and the main window use afterwards.
#pragma once

#include <memory>
#include <string>

#include "app/session.h"
#include "engines/api/recovery_engine.h"
#include "storage/volume_catalog.h"

namespace zelvo::ui {

struct ScanMediaItem {
  std::string target;      // device node, image file, or "IMAGE@N" for a partition of an image
  bool isImage = false;
  VolumeLetter letter = 0; // a disk item's number in the catalogue (or a drive letter)
  // A window of the target (stretches, whole disks), in its sectors; 0: as opened.
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  bool hasEntry = false;   // a row of the volume catalogue, with its entry
  VolumeEntry entry;
  bool imageRow = false;   // an image file the user added (not one of its partitions)
  // The target opened, its engine and its listing; null before a scan.
  std::unique_ptr<app::ScanSession> session;

  IFileRecoveryParse* Engine() const { return session ? session->Engine() : nullptr; }
};

}  // namespace zelvo::ui
