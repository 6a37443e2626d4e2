/*
 * Presets the general list with three columns; two widths suffice because the last column
 * stretches.
 */
#include "ui/toolkit/controls/disk_list.h"

namespace zelvo::ui {

constexpr int kDiskRowHeight = 30;

CDiskListUI::CDiskListUI(QWidget* parent) : CListExUI(parent, kDiskRowHeight) {
  setProperty("skinClass", QStringLiteral("DiskListUI"));
  SetColumns({tr("Media Name"), tr("Type"), tr("Size")}, {250, 270});
}

}  // namespace zelvo::ui
