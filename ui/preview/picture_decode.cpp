/*
 * Turns a file into a preview image no larger than the limits allow. Qt's reader is tried first
 * and the HEIF decoder takes files it cannot read; both paths then share the final scaling and the
 * conversion to one pixel format. On refusal or failure the image stays null, while the size may
 * still be known.
 */
#include "ui/preview/picture_decode.h"

#include <QImageReader>

#include "ui/preview/heif_decode.h"

namespace zelvo::ui {

QSize FittedSize(const QSize& picture, const QSize& box) {
  if (picture.isEmpty() || box.isEmpty()) return {};
  if (picture.width() <= box.width() && picture.height() <= box.height()) return picture;
  // A very flat picture can lose a whole side: 10000 x 1 in 2048 x 2048 scales to 2048 x 0, which
  // is raised to 2048 x 1.
  QSize fitted = picture.scaled(box, Qt::KeepAspectRatio);
  return fitted.expandedTo(QSize(1, 1));
}

DecodedPicture DecodePicture(const QString& path, const PictureLimits& limits) {
  DecodedPicture result;
  QImageReader reader(path);
  // A found file's name says little about its content.
  reader.setDecideFormatFromContent(true);
  reader.setAllocationLimit(limits.allocationLimitMb);
  reader.setAutoTransform(true);
  QImage image;
  if (reader.canRead()) {
    result.originalSize = reader.size();
    if (result.originalSize.isValid()) {
      const qint64 pixels = qint64(result.originalSize.width()) * result.originalSize.height();
      if (pixels <= 0 || pixels > limits.maxPixels) return result;
      const QSize fitted = FittedSize(result.originalSize, limits.maxDecoded);
      // Readers without this option decode at full size, and the scaling after the read brings the
      // picture down.
      if (fitted != result.originalSize && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        reader.setScaledSize(fitted);
      }
    }
    image = reader.read();
  } else {
    // HEIC, HEIF and AVIF, which Qt's readers here do not know.
    HeifPicture heif = DecodeHeifPicture(path, limits.maxPixels);
    result.originalSize = heif.originalSize;
    image = std::move(heif.image);
  }
  if (image.isNull()) return result;
  if (!result.originalSize.isValid()) result.originalSize = image.size();
  // Measured again on the decoded image, because the automatic transform may have swapped width
  // and height and the reader may not have scaled.
  const QSize fitted = FittedSize(image.size(), limits.maxDecoded);
  if (fitted != image.size()) image = image.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  result.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return result;
}

}  // namespace zelvo::ui
