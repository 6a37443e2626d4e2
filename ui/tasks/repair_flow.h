// Repairing a recovered video from the desktop program: the reference clip
// asked with the open dialog, the repaired copy placed next to the
// recovered one (or, where that folder lies on a medium being scanned, in
// a folder the user picks off it), and the repair window.
#pragma once

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/clip_repair.h"

namespace zelvo::ui {

// The questions a repair asks; empty ones open the file dialogs (tests
// answer them). An empty answer gives up.
struct RepairDialogs {
  std::function<QString(QWidget* owner, const std::filesystem::path& broken)> chooseReference;
  std::function<QString(QWidget* owner)> chooseFolder;
};

struct RepairDone {
  std::filesystem::path output;  // the repaired copy (when it was written)
  app::RepairSummary summary;
  QString shown;  // the outcome as the repair window said it
};

// Asks for the reference clip and a folder off every medium in `scanned`,
// then runs the repair window over `owner`. Nothing when the user gave up
// before the repair started or stopped it.
std::optional<RepairDone> RunVideoRepair(QWidget* owner, const std::filesystem::path& broken,
                                         const std::vector<const app::OpenedTarget*>& scanned,
                                         const RepairDialogs& dialogs = {});

}  // namespace zelvo::ui
