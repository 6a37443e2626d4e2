// The pictures beside found files: one per kind, and the damaged form with
// its warning badge, crisp at the list's scale.
#include <QPainter>
#include <QTest>

#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/toolkit/skin/file_kind_icon.h"

using namespace zelvo::ui;

namespace {

// The icon drawn at 32 logical pixels for the screen's scale.
QImage Drawn(const QIcon& icon) {
  const qreal ratio = qApp->devicePixelRatio();
  return icon.pixmap(QSize(32, 32), ratio).toImage().convertToFormat(QImage::Format_ARGB32);
}

// How much of the lower right quarter is the badge's amber.
int AmberPixels(const QImage& image) {
  int amber = 0;
  for (int y = image.height() / 2; y < image.height(); ++y)
    for (int x = image.width() / 2; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      amber += c.alpha() > 200 && c.red() > 200 && c.green() > 130 && c.green() < 190 && c.blue() < 80 ? 1 : 0;
    }
  return amber;
}

}  // namespace

class FileKindIconTest : public QObject {
  Q_OBJECT

 private slots:
  void oneIconPerKindAndABadgeWhenDamaged() {
    const char* kinds[] = {"image", "music", "video", "doc", "zip", "exe", "default"};
    QList<QImage> seen;
    QImage strip(QSize(32 * int(std::size(kinds)), 64) * qApp->devicePixelRatio(), QImage::Format_ARGB32);
    strip.setDevicePixelRatio(qApp->devicePixelRatio());
    strip.fill(Qt::white);
    QPainter painter(&strip);
    for (size_t i = 0; i < std::size(kinds); ++i) {
      const QString kind = QString::fromLatin1(kinds[i]);
      const QImage good = Drawn(FileKindIcon("FileIcon/" + kind + ".png"));
      const QImage damaged = Drawn(FileKindIcon("FileIcon\\" + kind + "_error.png"));
      QVERIFY2(!good.isNull() && good != QImage(good.size(), good.format()), qPrintable(kind));
      QCOMPARE(good.size(), QSize(32, 32) * qApp->devicePixelRatio());
      QVERIFY2(!seen.contains(good) || kind == "default", qPrintable(kind + " looks like another kind"));
      seen << good;
      QVERIFY2(AmberPixels(damaged) > AmberPixels(good) + good.width(), qPrintable(kind + " has no badge"));
      painter.drawImage(QPointF(32 * i, 0), good);
      painter.drawImage(QPointF(32 * i, 32), damaged);
    }
    painter.end();
    QVERIFY(test::SaveScreenshot("file-kind-icons", strip));
    // A name the engines do not give is drawn as another file; folders have no damaged form.
    QCOMPARE(Drawn(FileKindIcon("FileIcon/unheard-of.png")), Drawn(FileKindIcon("FileIcon/default.png")));
    QVERIFY(!Drawn(FileKindIcon("FileIcon/folder.png")).isNull());
  }
};

ZELVO_GUI_TEST(FileKindIconTest)
#include "file_kind_icon_test.moc"
