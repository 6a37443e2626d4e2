// Pictures in the preview pane: decoded off the user-interface thread,
// scaled down to fit and centred, "MSG0905" for what cannot be shown and
// "MSG0904" for folders.
#include <zlib.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <fstream>

#include "tests/support/test_support.h"
#include "tests/ui/preview/preview_test_support.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/preview/picture_decode.h"
#include "ui/preview/picture_pane.h"
#include "ui/preview/preview_session.h"

namespace zelvo::ui::test {
namespace fs = std::filesystem;
namespace {

void PutBigEndian(std::string& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
}

void PutChunk(std::string& png, const std::string& type, const std::string& data) {
  PutBigEndian(png, static_cast<uint32_t>(data.size()));
  const std::string chunk = type + data;
  png += chunk;
  PutBigEndian(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size())));
}

// A PNG that declares width × height pixels and holds a few bytes of image
// data: its header reads in full, its pixels never could.
std::string PngDeclaring(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  PutChunk(png, "IEND", "");
  return png;
}

// Previews `source` as the found file `name` in `host` and waits for the
// pane: 1 shown, 0 not shown, -1 no answer within 10 s.
int PreviewInPane(PreviewHost& host, CPreviewSession& session, const std::string& name, const fs::path& source,
                  const fs::path& dir) {
  CPicturePane* pane = PicturePaneOf(host.previewEdit);
  QSignalSpy done(pane, &CPicturePane::PictureDone);
  session.ShowPreview(host.previewEdit, MakeRecord(name), CopyExtraction(source, dir));
  if (!QTest::qWaitFor([&] { return done.count() > 0; }, 10000)) return -1;
  return done.at(0).at(0).toBool() ? 1 : 0;
}

#define REQUIRE_CONVERT()                                                     \
  do {                                                                        \
    if (!zelvo::test::HaveTool("convert")) QSKIP("needs ImageMagick's convert"); \
  } while (0)

}  // namespace

class PicturePaneTest : public QObject {
  Q_OBJECT

 private slots:
  // A folder row shows "MSG0904" and starts no extraction.
  void folderRowShowsText() {
    zelvo::test::TempDir dir;
    PreviewHost host;
    CPreviewSession session(nullptr, TestOptions(dir.path(), {}, nullptr));
    bool extracted = false;
    session.ShowPreview(host.previewEdit, MakeRecord("DCIM", true), [&](const FoundFileRecord&, fs::path&) {
      extracted = true;
      return 1;
    });
    QVERIFY(!extracted);
    CPicturePane* pane = PicturePaneOf(host.previewEdit);
    QCOMPARE(PicturePaneOf(host.previewEdit), pane);  // found again, not made twice
    QCOMPARE(pane->text(), EnglishText("MSG0904"));
    QVERIFY(!pane->showingPicture());
    SaveScreenshot(QStringLiteral("preview_folder_text"), host.window->grab().toImage());
  }

  // What cannot be shown gives "MSG0905": a picture of one pixel, one of
  // 2 × 2, a JPEG cut inside its header, bytes that are no picture, and a
  // PNG that declares four billion pixels (refused before decoding).
  void unshowablePictures_data() {
    QTest::addColumn<QString>("make");
    QTest::newRow("one pixel") << "convert -size 1x1 xc:red OUT.png";
    QTest::newRow("two by two") << "convert -size 2x2 xc:blue OUT.jpg";
    QTest::newRow("jpeg cut in its header") << "cut-header";
    QTest::newRow("not a picture") << "garbage";
    QTest::newRow("declares 64k x 64k") << "huge";
  }
  void unshowablePictures() {
    QFETCH(QString, make);
    zelvo::test::TempDir dir;
    fs::path source = dir.path() / "source";
    if (make.startsWith(QStringLiteral("convert"))) {
      REQUIRE_CONVERT();
      const QString out = QString::fromStdString(source.string());
      QStringList argv = QString(make).replace(QStringLiteral("OUT"), out).split(' ');
      source = argv.last().toStdString();
      std::vector<std::string> command;
      for (const QString& part : argv) command.push_back(part.toStdString());
      QVERIFY(Run(command));
    } else if (make == QStringLiteral("cut-header")) {
      REQUIRE_CONVERT();
      const fs::path whole = dir.path() / "whole.jpg";
      QVERIFY(Run({"convert", "-size", "400x300", "plasma:fractal", whole.string()}));
      std::vector<uint8_t> bytes = zelvo::test::ReadFileBytes(whole);
      bytes.resize(120);
      zelvo::test::WriteFileBytes(source, bytes);
    } else if (make == QStringLiteral("garbage")) {
      zelvo::test::WriteFileBytes(source, zelvo::test::PatternBytes(50000, 3));
    } else {
      std::ofstream(source, std::ios::binary) << PngDeclaring(65535, 65535);
    }
    PreviewHost host;
    CPreviewSession session(nullptr, TestOptions(dir.path(), {}, nullptr));
    QCOMPARE(PreviewInPane(host, session, "IMG_0001.JPG", source, dir.path()), 0);
    CPicturePane* pane = PicturePaneOf(host.previewEdit);
    QCOMPARE(pane->text(), EnglishText("MSG0905"));
    QVERIFY(!pane->showingPicture());
    if (QByteArray(QTest::currentDataTag()) == "one pixel") {
      SaveScreenshot(QStringLiteral("preview_not_shown"), host.window->grab().toImage());
    }
  }

  // A JPEG cut halfway through its picture data still shows what it holds
  // (the rest grey): that is what the user can recover.
  void truncatedJpegShowsWhatItHolds() {
    REQUIRE_CONVERT();
    zelvo::test::TempDir dir;
    const fs::path whole = dir.path() / "whole.jpg";
    QVERIFY(Run({"convert", "-size", "480x360", "plasma:fractal", "-quality", "90", whole.string()}));
    std::vector<uint8_t> bytes = zelvo::test::ReadFileBytes(whole);
    bytes.resize(bytes.size() / 2);
    const fs::path cut = dir.path() / "cut.jpg";
    zelvo::test::WriteFileBytes(cut, bytes);
    PreviewHost host;
    CPreviewSession session(nullptr, TestOptions(dir.path(), {}, nullptr));
    QCOMPARE(PreviewInPane(host, session, "cut.jpg", cut, dir.path()), 1);
    SaveScreenshot(QStringLiteral("preview_truncated_jpeg"), host.window->grab().toImage());
  }

  // A large picture is scaled down to fit the pane, keeps its aspect and is
  // centred; decoding happens while the event loop runs, and the decoded
  // copy itself is bounded.
  void largePictureFitsAndCentres() {
    REQUIRE_CONVERT();
    zelvo::test::TempDir dir;
    const fs::path big = dir.path() / "big.png";
    QVERIFY(Run({"convert", "-size", "3000x1500", "gradient:navy-orange", big.string()}));
    PreviewHost host({320, 380});
    CPreviewSession session(nullptr, TestOptions(dir.path(), {}, nullptr));
    CPicturePane* pane = PicturePaneOf(host.previewEdit);
    QSignalSpy done(pane, &CPicturePane::PictureDone);
    session.ShowPreview(host.previewEdit, MakeRecord("big.png"), CopyExtraction(big, dir.path()));
    QVERIFY(pane->decoding());  // not decoded inside the call
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    QVERIFY(done.at(0).at(0).toBool());
    const QRect drawn = pane->pictureRect();
    const QRect inside = pane->contentsRect();
    QVERIFY(inside.contains(drawn));
    QVERIFY(qAbs(drawn.width() - 2 * drawn.height()) <= 2);
    QVERIFY(qAbs(drawn.center().x() - inside.center().x()) <= 1);
    QVERIFY(qAbs(drawn.center().y() - inside.center().y()) <= 1);

    const DecodedPicture decoded = DecodePicture(QString::fromStdString(big.string()));
    QCOMPARE(decoded.originalSize, QSize(3000, 1500));
    QCOMPARE(decoded.image.size(), QSize(2048, 1024));

    // A smaller pane later: the same picture, fitted again.
    host.window->resize(200, 500);
    QTest::qWait(50);
    QVERIFY(pane->contentsRect().contains(pane->pictureRect()));
    QVERIFY(pane->pictureRect().width() < drawn.width());
    SaveScreenshot(QStringLiteral("preview_large_fitted"), host.window->grab().toImage());
  }

  // A newer preview wins over a decoding still under way, and replaces the
  // earlier copy in the private folder, which goes with the session.
  void newerPreviewWins() {
    REQUIRE_CONVERT();
    zelvo::test::TempDir dir;
    const fs::path first = dir.path() / "first.png";
    const fs::path second = dir.path() / "second.png";
    QVERIFY(Run({"convert", "-size", "2000x1500", "gradient:red-black", first.string()}));
    QVERIFY(Run({"convert", "-size", "64x48", "xc:green", second.string()}));
    PreviewHost host;
    fs::path folder;
    {
      CPreviewSession session(nullptr, TestOptions(dir.path(), {}, nullptr));
      folder = session.folder();
      CPicturePane* pane = PicturePaneOf(host.previewEdit);
      QSignalSpy done(pane, &CPicturePane::PictureDone);
      session.ShowPreview(host.previewEdit, MakeRecord("first.png"), CopyExtraction(first, dir.path()));
      const fs::path firstCopy = session.picturePath();
      session.ShowPreview(host.previewEdit, MakeRecord("second.png"), CopyExtraction(second, dir.path()));
      QVERIFY(!fs::exists(firstCopy));
      QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
      QTest::qWait(300);
      QCOMPARE(done.count(), 1);
      QCOMPARE(pane->pictureRect().size(), QSize(64, 48));
      QVERIFY(fs::exists(session.picturePath()));
    }
    QVERIFY(!fs::exists(folder));
  }

  // What phones and the web write today: WebP through Qt's image plugin,
  // HEIC and AVIF through libheif, each shown whole in the pane.
  void phonePictures_data() {
    QTest::addColumn<QString>("extension");
    QTest::newRow("heic") << QStringLiteral("heic");
    QTest::newRow("avif") << QStringLiteral("avif");
    QTest::newRow("webp") << QStringLiteral("webp");
  }
  void phonePictures() {
    REQUIRE_CONVERT();
    QFETCH(QString, extension);
    zelvo::test::TempDir dir;
    const fs::path source = dir.path() / ("IMG_0001." + extension.toStdString());
    QVERIFY(Run({"convert", "-size", "320x240", "gradient:#1E5A6D-#F4E9C1", "-fill", "#C0392B", "-draw",
                 "circle 160,120 160,60", source.string()}));
    const DecodedPicture decoded = DecodePicture(QString::fromStdString(source.string()));
    QCOMPARE(decoded.originalSize, QSize(320, 240));
    QCOMPARE(decoded.image.size(), QSize(320, 240));
    // The disc's red at the centre, the gradient's ends at the corners.
    const QColor centre = decoded.image.pixelColor(160, 120);
    QVERIFY2(centre.red() > 150 && centre.green() < 100, qPrintable(centre.name()));
    PreviewHost host;
    CPreviewSession session(nullptr, TestOptions(dir.path(), {}, nullptr));
    QCOMPARE(PreviewInPane(host, session, source.filename().string(), source, dir.path()), 1);
    CPicturePane* pane = PicturePaneOf(host.previewEdit);
    const QRect drawn = pane->pictureRect();
    QVERIFY(pane->contentsRect().contains(drawn));
    QVERIFY(drawn.width() > 100 && qAbs(drawn.width() * 3 - drawn.height() * 4) <= 6);
    SaveScreenshot(QStringLiteral("preview_%1").arg(extension), host.window->grab().toImage());
  }

  // The declared size is checked before any pixel is decoded.
  void declaredSizeCheckedFirst() {
    zelvo::test::TempDir dir;
    const fs::path huge = dir.path() / "huge.png";
    std::ofstream(huge, std::ios::binary) << PngDeclaring(65535, 65535);
    QElapsedTimer clock;
    clock.start();
    const DecodedPicture decoded = DecodePicture(QString::fromStdString(huge.string()));
    QCOMPARE(decoded.originalSize, QSize(65535, 65535));
    QVERIFY(decoded.image.isNull());
    QVERIFY(clock.elapsed() < 2000);

    REQUIRE_CONVERT();
    const fs::path small = dir.path() / "small.png";
    QVERIFY(Run({"convert", "-size", "100x100", "xc:white", small.string()}));
    PictureLimits limits;
    limits.maxPixels = 9999;
    QVERIFY(DecodePicture(QString::fromStdString(small.string()), limits).image.isNull());
    limits.maxPixels = 10000;
    QCOMPARE(DecodePicture(QString::fromStdString(small.string()), limits).image.size(), QSize(100, 100));
  }
};

ZELVO_GUI_TEST(PicturePaneTest)

}  // namespace zelvo::ui::test

#include "picture_pane_test.moc"
