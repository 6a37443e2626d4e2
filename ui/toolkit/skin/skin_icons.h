#pragma once
// Icons: the desktop's icon theme by freedesktop names, with the skin's own
// pictures standing in where the theme has none. A picture that a skin
// folder replaces always wins over the theme.
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

namespace zelvo::ui {

// Theme icon `themeName`, else the skin picture `skinPicture`.
QIcon SkinIcon(const QString& themeName, const QString& skinPicture);

// The skin picture of that file name ("drive.png"); pictures that stand for
// something the desktop has an icon for use the theme's icon.
QIcon SkinPictureIcon(const QString& file);

// Natural size in pixels of a skin picture; empty when it does not exist.
QSize SkinPictureSize(const QString& file);

// Picture `index` of `count` side-by-side pictures, drawn for a device
// pixel ratio.
QImage SkinPictureImage(const QString& file, int count, int index, QSize logicalSize, qreal pixelRatio);

}  // namespace zelvo::ui
