/*
 * Decodes the primary picture of a HEIF file into a QImage when libheif is built in; otherwise the
 * same two functions report that nothing can be decoded. The decoder opens the file, reads the
 * declared size, checks it against the limit and only then decodes to RGBA. Each libheif object is
 * put into an owning pointer as soon as it exists, so every early return releases it. A failure
 * shows as a null image, with the size filled in if it was reached.
 */
#include "ui/preview/heif_decode.h"

#ifdef ZELVO_HAVE_LIBHEIF
#include <libheif/heif.h>

#include <memory>
#endif

namespace zelvo::ui {

#ifdef ZELVO_HAVE_LIBHEIF

namespace {

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};

}  // namespace

bool HeifDecodingAvailable() { return true; }

HeifPicture DecodeHeifPicture(const QString& path, qint64 maxPixels) {
  HeifPicture result;
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) return result;
  const QByteArray file = path.toLocal8Bit();
  if (heif_context_read_from_file(context.get(), file.constData(), nullptr).code != heif_error_Ok) return result;
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return result;
  std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  result.originalSize = QSize(width, height);
  // The product is computed in 64 bits, since 50000 x 50000 is 2,500,000,000 and overflows a
  // 32-bit int. A refused picture still reports its size.
  if (width <= 0 || height <= 0 || qint64(width) * height > maxPixels) return result;
  heif_image* rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
      heif_error_Ok) {
    return result;
  }
  std::unique_ptr<heif_image, ImageFree> image(rawImage);
  int stride = 0;
  const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int planeWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int planeHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
  // RGBA takes 4 bytes a pixel, so a row of 100 pixels needs at least 400 bytes. A longer stride
  // is padding and is passed on to QImage.
  if (pixels == nullptr || planeWidth <= 0 || planeHeight <= 0 || stride < planeWidth * 4) return result;
  // The plane belongs to libheif's image: copy it out before that is released.
  result.image = QImage(pixels, planeWidth, planeHeight, stride, QImage::Format_RGBA8888).copy();
  return result;
}

#else

bool HeifDecodingAvailable() { return false; }
HeifPicture DecodeHeifPicture(const QString&, qint64) { return {}; }

#endif

}  // namespace zelvo::ui
