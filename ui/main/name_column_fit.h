// The file list's name column takes the room the window gives: whatever the
// other columns leave of the list's width. When that is too little, one
// column that may give way (the path, elided) shrinks first, then the name
// down to a floor, and one optional column is hidden while the name would
// go below its minimum beside it; only below the floor does the list scroll
// sideways.
#pragma once

class QTreeView;

namespace zelvo::ui {

inline constexpr int kNameColumnMinWidth = 180;
inline constexpr int kNameColumnFloorWidth = 100;
inline constexpr int kYieldingColumnMinWidth = 60;

// Keeps column 0 of `view` fitted as the view or its other columns change
// size; `yieldingColumn` (or -1 for none) gives up room before the name
// goes below `minimumWidth`; `optionalColumn` (or -1) is hidden while the
// name would go below its minimum beside it.
void FitNameColumn(QTreeView* view, int minimumWidth, int yieldingColumn = -1, int optionalColumn = -1);

}  // namespace zelvo::ui
