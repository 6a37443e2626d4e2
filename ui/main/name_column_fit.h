// The file list's name column takes the room the window gives: whatever the
// other columns leave of the list's width, never less than a minimum (the
// list then scrolls sideways).
#pragma once

class QTreeView;

namespace zelvo::ui {

inline constexpr int kNameColumnMinWidth = 180;

// Keeps column 0 of `view` fitted as the view or its other columns change size.
void FitNameColumn(QTreeView* view, int minimumWidth);

}  // namespace zelvo::ui
