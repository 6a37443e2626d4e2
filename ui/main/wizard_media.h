// The media behind the disk page's rows, and which of them the last scan
// and the last listing used: the disk page adds them, the scan, search and
// recover windows borrow them, the results page asks them for engines.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/tasks/scan_media_item.h"

namespace zelvo::ui {

struct WizardMedia {
  // By the index their rows carry as tag.
  std::vector<std::unique_ptr<ScanMediaItem>> items;
  std::vector<int> lastScanned;  // items handed to the last scan
  std::vector<int> listed;       // items of the last listing, by FoundRow::media

  // The item of listing medium `media` (a FoundRow's media), or null.
  const ScanMediaItem* ListedItem(uint32_t media) const {
    if (media >= listed.size() || listed[media] >= int(items.size())) return nullptr;
    return items[listed[media]].get();
  }
  IFileRecoveryParse* EngineOfListed(uint32_t media) const {
    const ScanMediaItem* item = ListedItem(media);
    return item != nullptr ? item->Engine() : nullptr;
  }
};

}  // namespace zelvo::ui
