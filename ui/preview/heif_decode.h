// HEIC, HEIF and AVIF pictures (what phones take today), which the image
// readers of the platform's Qt do not know, decoded through libheif with
// the same bounds as every preview: the declared size is checked before any
// pixel is decoded. Safe to call on any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace zelvo::ui {

struct HeifPicture {
  QImage image;        // null when it cannot be decoded
  QSize originalSize;  // as the file declares it (invalid when unknown)
};

// Whether this build decodes HEIF pictures.
bool HeifDecodingAvailable();

// The file's primary picture, refused undecoded when it declares more than
// `maxPixels` pixels.
HeifPicture DecodeHeifPicture(const QString& path, qint64 maxPixels);

}  // namespace zelvo::ui
