// Decoding a preview picture with Qt's image readers, bounded so that a
// huge or hostile file can neither exhaust memory nor take long: the
// picture's own size is checked before any pixel is decoded, the reader's
// allocation limit caps what it may allocate, and large pictures are
// decoded straight to a bounded size where the format allows it. Safe to
// call on any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace zelvo::ui {

struct PictureLimits {
  qint64 maxPixels = 100'000'000;  // a picture declaring more is refused undecoded
  int allocationLimitMb = 256;     // QImageReader::setAllocationLimit
  QSize maxDecoded{2048, 2048};    // larger pictures are scaled down to fit this
};

struct DecodedPicture {
  QImage image;        // null when the picture cannot be shown
  QSize originalSize;  // as the file declares it (invalid when unknown)
};

DecodedPicture DecodePicture(const QString& path, const PictureLimits& limits = {});

// The size a picture of `picture` is drawn at in `box`: scaled down to fit
// with its aspect kept, never enlarged.
QSize FittedSize(const QSize& picture, const QSize& box);

// A picture drawn at most 2 pixels wide and at most 2 pixels high counts as
// not shown.
inline bool IsTooSmallToShow(const QSize& drawn) { return drawn.width() <= 2 && drawn.height() <= 2; }

}  // namespace zelvo::ui
