/*
 * Chooses between the desktop's icon theme and the skin's pictures. SkinIcon tries a file of the
 * skin folder, then the theme icon, then the built-in picture; SkinPictureIcon supplies the theme
 * name from a fixed table, so callers can ask by file name alone. SkinPictureImage renders such an
 * icon, or one cell of a picture strip, at device resolution.
 */
#include "ui/toolkit/skin/skin_icons.h"

#include <QImageReader>
#include <QPainter>

#include "ui/toolkit/skin/skin_files.h"

namespace zelvo::ui {
namespace {

struct ThemedPicture {
  const char* file;
  const char* themeName;
};

// Skin pictures that stand for things the desktop draws icons for.
constexpr ThemedPicture kThemedPictures[] = {
    {"physical_drive.png", "drive-harddisk"},
    {"removable_drive.png", "drive-removable-media"},
    {"drive.png", "drive-harddisk"},
    {"drive_usb.png", "media-flash"},
    {"image_files.png", "folder"},
    {"image_file.png", "media-optical"},
    {"video.png", "video-x-generic"},
    {"audio.png", "audio-x-generic"},
    {"photo.png", "image-x-generic"},
};

QString ThemeNameOf(const QString& file) {
  for (const ThemedPicture& entry : kThemedPictures)
    if (file == QLatin1String(entry.file)) return QString::fromLatin1(entry.themeName);
  return {};
}

bool ReplacedBySkinFolder(const QString& file) {
  return !CSkinFiles::SkinFolder().isEmpty() && !CSkinFiles::Resolve(file).startsWith(':');
}

}  // namespace

QIcon SkinIcon(const QString& themeName, const QString& skinPicture) {
  if (!skinPicture.isEmpty() && ReplacedBySkinFolder(skinPicture)) return QIcon(CSkinFiles::Resolve(skinPicture));
  if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName);
  const QString path = CSkinFiles::Resolve(skinPicture);
  return path.isEmpty() ? QIcon() : QIcon(path);
}

QIcon SkinPictureIcon(const QString& file) { return SkinIcon(ThemeNameOf(file), file); }

QSize SkinPictureSize(const QString& file) {
  const QString path = CSkinFiles::Resolve(file);
  // A picture known just by its theme icon has no file to measure and is given 24 by 24.
  if (path.isEmpty()) return ThemeNameOf(file).isEmpty() ? QSize() : QSize(24, 24);
  return QImageReader(path).size();
}

QImage SkinPictureImage(const QString& file, int count, int index, QSize logicalSize, qreal pixelRatio) {
  count = qMax(1, count);
  const QSize pixels = logicalSize * pixelRatio;
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (pixels.isEmpty()) return image;
  if (count == 1) {
    QPainter painter(&image);
    SkinPictureIcon(file).paint(&painter, QRect(QPoint(), pixels));
  } else {
    // A strip of pictures: scale the whole strip and cut out one of them.
    QImageReader reader(CSkinFiles::Resolve(file));
    // With count 4, index 2 and 24 by 24 at a ratio of 2, one cell is 48 by 48, the strip is
    // scaled to 192 by 48 and the cut starts at x = 96. A strip that cannot be read leaves the
    // image transparent.
    reader.setScaledSize(QSize(pixels.width() * count, pixels.height()));
    const QImage strip = reader.read();
    QPainter painter(&image);
    painter.drawImage(QPoint(), strip, QRect(QPoint(pixels.width() * index, 0), pixels));
  }
  // Set last: the drawing above uses device pixels, and a ratio set earlier would make the painter
  // scale those coordinates.
  image.setDevicePixelRatio(pixelRatio);
  return image;
}

}  // namespace zelvo::ui
