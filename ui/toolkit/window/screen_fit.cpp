/*
 * Fits a window into its screen's free area by limiting its size first and then shifting its
 * position. PlaceInside is pure arithmetic; KeepOnScreen feeds it the live window and applies the
 * result.
 */
#include "ui/toolkit/window/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace zelvo::ui {
namespace {

// In an area from 0 to 1920, a length of 800 limits start to 0..1120, so 1500 becomes 1120. A
// length beyond the area pins start to areaStart.
int MoveInside(int start, int length, int areaStart, int areaLength) {
  return std::clamp(start, areaStart, areaStart + std::max(0, areaLength - length));
}

}  // namespace

ScreenPlace PlaceInside(QSize minimum, QRect geometry, QRect available) {
  ScreenPlace place;
  place.minimum = minimum.boundedTo(available.size());
  // The minimum is already cut to the area, so raising the size to it cannot exceed the area
  // again.
  const QSize size = geometry.size().boundedTo(available.size()).expandedTo(place.minimum);
  place.geometry = QRect(QPoint(MoveInside(geometry.x(), size.width(), available.x(), available.width()),
                                MoveInside(geometry.y(), size.height(), available.y(), available.height())),
                         size);
  return place;
}

void KeepOnScreen(QWidget* window, bool centre) {
  const QScreen* screen = window->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr || window->isMaximized() || window->isFullScreen()) return;
  const QRect available = screen->availableGeometry();
  QRect geometry = window->geometry();
  if (centre) {
    geometry.setSize(geometry.size().boundedTo(available.size()));
    geometry.moveCenter(available.center());
  }
  if (window->minimumSize() == window->maximumSize()) {
    // A window of a fixed size (a pop-up) keeps it; only its place changes.
    window->move(MoveInside(geometry.x(), geometry.width(), available.x(), available.width()),
                 MoveInside(geometry.y(), geometry.height(), available.y(), available.height()));
    return;
  }
  const ScreenPlace place = PlaceInside(window->minimumSize(), geometry, available);
  // The minimum goes first, since setGeometry would otherwise enlarge the window to the old one.
  window->setMinimumSize(place.minimum);
  window->setGeometry(place.geometry);
}

}  // namespace zelvo::ui
