#pragma once
// Windows kept on the screen they open on: a design size larger than the
// screen's free area (a small screen, or a large scale factor) is cut down
// to it, and the window is moved inside it.
#include <QRect>
#include <QSize>

class QWidget;

namespace zelvo::ui {

struct ScreenPlace {
  QSize minimum;
  QRect geometry;
};

// The minimum and the geometry a window of `minimum` size at `geometry`
// takes inside `available`: neither larger than it, the window moved in by
// as little as it takes.
ScreenPlace PlaceInside(QSize minimum, QRect geometry, QRect available);

// Applies PlaceInside to a top-level window on the free area of its screen
// (the primary one before it has one); `centre` first centres it there. A
// window of a fixed size is only moved.
void KeepOnScreen(QWidget* window, bool centre = false);

}  // namespace zelvo::ui
