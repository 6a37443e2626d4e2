/*
 * Turns an engine's picture name into the icon for that kind of file. The name is cut down to a
 * bare kind and looked up in a table that gives a theme icon and a skin picture to stand in for
 * it. For a damaged file the result is wrapped in an icon engine that paints a warning badge over
 * it on demand.
 */
#include "ui/toolkit/skin/file_kind_icon.h"

#include <QIconEngine>
#include <QPainter>

#include "ui/toolkit/skin/skin_icons.h"

namespace zelvo::ui {
namespace {

struct FileKindPicture {
  const char* name;       // the engines' picture name, without "_error" and ".png"
  const char* themeName;  // the desktop's icon for it
  const char* skinPicture;
};

// The last row is the fallback for unknown names, so new kinds belong above it.
constexpr FileKindPicture kFileKindPictures[] = {
    {"image", "image-x-generic", "photo.png"},
    {"music", "audio-x-generic", "audio.png"},
    {"video", "video-x-generic", "video.png"},
    {"doc", "x-office-document", "file_document.png"},
    {"zip", "package-x-generic", "file_archive.png"},
    {"exe", "application-x-executable", "file_program.png"},
    {"folder", "folder", "file_folder.png"},
    {"default", "text-x-generic", "file_other.png"},
};

// A picture with a badge over its lower right corner, drawn at whatever
// size and scale the list asks for.
class CBadgedIconEngine : public QIconEngine {
 public:
  CBadgedIconEngine(QIcon base, QIcon badge) : base_(std::move(base)), badge_(std::move(badge)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    base_.paint(painter, rect, Qt::AlignCenter, mode, state);
    // The badge takes five eighths of the width: in a 16 pixel square at the origin it is 10
    // pixels wide and starts at 6. The "+ 1" below is needed because QRect's right() and bottom()
    // name the last pixel inside, here 15.
    const int side = qMax(1, rect.width() * 5 / 8);
    const QRect corner(rect.right() + 1 - side, rect.bottom() + 1 - side, side, side);
    badge_.paint(painter, corner, Qt::AlignCenter, mode, state);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap picture(size);
    // A new QPixmap holds undefined pixels, which would show around the picture.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    paint(&painter, QRect(QPoint(), size), mode, state);
    return picture;
  }

  QIconEngine* clone() const override { return new CBadgedIconEngine(base_, badge_); }

 private:
  QIcon base_;
  QIcon badge_;
};

}  // namespace

QIcon FileKindIcon(const QString& pictureName) {
  // "FileIcon/video_error.png" becomes "video_error.png", then "video_error", then "video" with
  // damaged set. The extension has to go first, or the "_error" ending would not be found.
  QString name = pictureName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
  if (name.endsWith(QLatin1String(".png"))) name.chop(4);
  const bool damaged = name.endsWith(QLatin1String("_error"));
  if (damaged) name.chop(6);
  const FileKindPicture* picture = &kFileKindPictures[std::size(kFileKindPictures) - 1];
  for (const FileKindPicture& entry : kFileKindPictures)
    if (name == QLatin1String(entry.name)) picture = &entry;
  const QIcon base = SkinIcon(QString::fromLatin1(picture->themeName), QString::fromLatin1(picture->skinPicture));
  if (!damaged) return base;
  // The QIcon takes ownership of the engine.
  return QIcon(new CBadgedIconEngine(base, SkinIcon(QString(), QStringLiteral("msg_warning.png"))));
}

}  // namespace zelvo::ui
