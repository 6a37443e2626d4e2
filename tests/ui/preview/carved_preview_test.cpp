// The whole preview path on real data: a JPEG, a PNG and a video made with
// ImageMagick and ffmpeg are laid into a raw medium without a file system,
// the deep scan carves them, and the engine's extraction feeds the pane
// and the real player.
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <memory>

#include "engines/deep/deep_coordinator.h"
#include "shell/player_processes.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"
#include "tests/ui/preview/preview_test_support.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/preview/picture_pane.h"
#include "ui/preview/preview_session.h"

namespace zelvo::ui::test {
namespace fs = std::filesystem;

// The fixture builds one raw image in initTestCase, carves it once, and shares the result with the
// test functions through found_ (what the engine recovered) and made_ (the bytes that were laid
// down). Each carved test looks up its record by extension, sends it through a fresh
// CPreviewSession with the engine as the source of the data, and compares the extracted file with
// made_ byte for byte. The garbage test uses none of this shared state and needs only mpv.
class CarvedPreviewTest : public QObject {
  Q_OBJECT

  std::unique_ptr<zelvo::test::ScopedDataHome> home_;
  std::unique_ptr<zelvo::test::TempDir> dir_;
  std::unique_ptr<CProfessionalRecovery> engine_;
  // Keys are lowercase without the dot, the same form as the keys of made_, so one extension finds
  // both the carved record and its original bytes.
  std::map<std::string, FoundFileRecord> found_;  // by extension
  std::map<std::string, std::vector<uint8_t>> made_;
  // Set instead of calling QSKIP in initTestCase, which would skip the whole class, including
  // mpvOnGarbageFails, which needs neither convert nor ffmpeg.
  QString skipReason_;

 private slots:
  void initTestCase() {
    for (const char* tool : {"convert", "ffmpeg"}) {
      if (!zelvo::test::HaveTool(tool)) {
        skipReason_ = QStringLiteral("needs %1").arg(tool);
        return;
      }
    }
    home_ = std::make_unique<zelvo::test::ScopedDataHome>();
    dir_ = std::make_unique<zelvo::test::TempDir>();
    const fs::path jpg = *dir_ / "photo.jpg";
    const fs::path png = *dir_ / "chart.png";
    const fs::path avi = *dir_ / "clip.avi";
    // The fixed seed gives the random plasma the same picture on each run.
    QVERIFY(Run({"convert", "-seed", "4", "-size", "640x480", "plasma:fractal", "-quality", "88", jpg.string()}));
    QVERIFY(Run({"convert", "-size", "300x400", "gradient:#316D1E-#F4E9C1", "-fill", "white", "-draw",
                 "circle 150,200 150,120", png.string()}));
    QVERIFY(Run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2",
                 "-c:v", "mpeg4", avi.string()}));

    std::vector<zelvo::test::MediaSample> samples = {{"jpg", jpg, zelvo::test::ReadFileBytes(jpg), true},
                                                     {"png", png, zelvo::test::ReadFileBytes(png), true},
                                                     {"avi", avi, zelvo::test::ReadFileBytes(avi), true}};
    // These pointers refer to elements of samples, so that vector must not grow or be reassigned
    // until LaySamples has returned.
    std::vector<const zelvo::test::MediaSample*> order;
    for (const auto& sample : samples) {
      order.push_back(&sample);
      made_[sample.extension] = sample.bytes;
    }
    // The medium starts with 64 × 512 = 32,768 zero bytes.
    std::vector<uint8_t> medium(64 * 512, 0);
    zelvo::test::LaySamples(medium, medium.size(), order, 21);
    // Another 102,400 pattern bytes follow the laid samples, so the medium does not stop where
    // they do.
    const std::vector<uint8_t> tail = zelvo::test::PatternBytes(100 * 1024, 9);
    medium.insert(medium.end(), tail.begin(), tail.end());
    const fs::path image = *dir_ / "card.img";
    zelvo::test::WriteFileBytes(image, medium);

    engine_ = std::make_unique<CProfessionalRecovery>();
    QCOMPARE(engine_->OpenImageFile(image, 'Z'), 0);
    engine_->SetCallbacks(nullptr, nullptr, kWeightWhole);
    QCOMPARE(engine_->Scan(std::nullopt), 0);
    std::vector<FoundFileRecord> records;
    QCOMPARE(engine_->SearchFiles("*.jpg|*.png|*.avi|", records), 1);
    for (const FoundFileRecord& record : records) {
      // emplace keeps the first record for an extension; a second carved file of the same type
      // would be ignored.
      found_.emplace(LowercaseExtensionOf(record), record);
    }
  }

  void cleanupTestCase() {
    // Players are ended before the temporary folder that holds the sessions' data goes away. The
    // engine is released before that folder too, since it opened card.img there. After a skipped
    // setup the pointers are null and the resets do nothing.
    EndPlayerProcesses(200);
    engine_.reset();
    dir_.reset();
    home_.reset();
  }

  // Carved pictures are shown in the pane at their own size, centred.
  void carvedPicturesInThePane_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QSize>("size");
    QTest::newRow("jpeg") << "jpg" << QSize(640, 480);
    QTest::newRow("png") << "png" << QSize(300, 400);
  }
  void carvedPicturesInThePane() {
    if (!skipReason_.isEmpty()) QSKIP(qPrintable(skipReason_));
    QFETCH(QString, extension);
    QFETCH(QSize, size);
    const auto it = found_.find(extension.toStdString());
    QVERIFY2(it != found_.end(), "the deep scan did not carve it");
    // The carved length must match exactly; a carve that ran on into the following bytes fails
    // here, before any extraction.
    QCOMPARE(it->second.size, uint64_t(made_.at(it->first).size()));

    PreviewHost host({360, 420});
    CPreviewSession session(nullptr, TestOptions(dir_->path() / "data", {}, nullptr));
    CPicturePane* pane = PicturePaneOf(host.previewEdit);
    // The spy is attached before ShowPreview so that no early PictureDone is missed.
    QSignalSpy done(pane, &CPicturePane::PictureDone);
    session.ShowPreview(host.previewEdit, it->second, DirectExtraction(*engine_));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    QVERIFY(done.at(0).at(0).toBool());
    QCOMPARE(zelvo::test::ReadFileBytes(session.picturePath()), made_.at(it->first));
    const QRect drawn = pane->pictureRect();
    QVERIFY(pane->contentsRect().contains(drawn));
    // The shape is compared, not the size, because the pane may scale the picture down. For 640 ×
    // 480 the aspect is 1.333; drawn at 360 × 269 it would be 1.338, and such rounding stays
    // within 0.02.
    const double aspect = double(size.width()) / size.height();
    QVERIFY(qAbs(double(drawn.width()) / drawn.height() - aspect) < 0.02);
    SaveScreenshot(QStringLiteral("preview_carved_%1").arg(extension), host.window->grab().toImage());
  }

  // The carved video plays in the real mpv, which counts as started.
  void carvedVideoStartsMpv() {
    if (!skipReason_.isEmpty()) QSKIP(qPrintable(skipReason_));
    if (!zelvo::test::HaveTool("mpv")) QSKIP("needs mpv");
    const auto it = found_.find("avi");
    QVERIFY2(it != found_.end(), "the deep scan did not carve the video");
    PlayerSettings mpv;
    // No sound, no window, and no influence from the user's own mpv configuration.
    mpv.options = {"--ao=null", "--vo=null", "--no-config"};
    std::vector<ToldMessage> told;
    CPreviewSession session(nullptr, TestOptions(dir_->path() / "data", mpv, &told));
    QSignalSpy started(&session, &CPreviewSession::PlayerStarted);
    QSignalSpy failed(&session, &CPreviewSession::PlayerFailed);
    session.ShowPreview(nullptr, it->second, DirectExtraction(*engine_));
    // Waiting for the sum lets either outcome end the wait, so a player that fails is reported by
    // the next check at once and not after 15 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(started.count() + failed.count(), 1, 15000);
    QCOMPARE(started.count(), 1);
    QVERIFY(told.empty());
    QCOMPARE(zelvo::test::ReadFileBytes(session.mediaPath()), made_.at("avi"));
  }

  // The same player on bytes that are no video gives "MSG1207".
  void mpvOnGarbageFails() {
    if (!zelvo::test::HaveTool("mpv")) QSKIP("needs mpv");
    zelvo::test::TempDir dir;
    const fs::path junk = dir.path() / "junk.bin";
    zelvo::test::WriteFileBytes(junk, std::vector<uint8_t>(4096, 0));
    PlayerSettings mpv;
    mpv.options = {"--ao=null", "--vo=null", "--no-config"};
    std::vector<ToldMessage> told;
    CPreviewSession session(nullptr, TestOptions(dir.path(), mpv, &told));
    QSignalSpy failed(&session, &CPreviewSession::PlayerFailed);
    session.ShowPreview(nullptr, MakeRecord("broken.mp4"), CopyExtraction(junk, dir.path()));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 15000);
    // The message has its own wait, so the test does not depend on it arriving before the
    // PlayerFailed signal.
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), size_t(1), 2000);
    QCOMPARE(told[0].text, EnglishText("MSG1207"));
  }

 private:
  // Takes what follows the last dot: "a.tar.GZ" gives "gz", and a name without a dot gives an
  // empty string. The cast to unsigned char matters because std::tolower is undefined for negative
  // char values.
  static std::string LowercaseExtensionOf(const FoundFileRecord& record) {
    std::string name(record.Name());
    const size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
  }
};

ZELVO_GUI_TEST(CarvedPreviewTest)

}  // namespace zelvo::ui::test

#include "carved_preview_test.moc"
