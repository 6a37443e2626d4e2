// Qt's own file dialogs speak the program's language: the catalogue of the
// language's locale is installed at start and replaced when the language
// changes from the menu.
#include "ui/program/qt_translations.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>

#include "shell/language_manager.h"
#include "tests/ui/toolkit/shown_texts.h"
#include "ui/program/main_window.h"
#include "ui/program/texts.h"

namespace zelvo {
namespace {

// The widgets of Qt's own save dialog, on an empty folder.
QList<ui::test::ShownText> SaveDialogTexts(const QString& folder, const QString& shot) {
  QFileDialog dialog(nullptr, QString(), folder);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(LocalText("MSG1304") + QStringLiteral(" (*.img)"));
  dialog.show();
  QTest::qWait(50);
  QDir().mkpath(QStringLiteral(ZELVO_SCREENSHOT_DIR));
  const QString suffix = qEnvironmentVariable("ZELVO_SHOT_SUFFIX", QStringLiteral("@1x"));
  dialog.grab().save(QStringLiteral(ZELVO_SCREENSHOT_DIR "/") + shot + suffix + QStringLiteral(".png"));
  return ui::test::ShownTexts(&dialog);
}

}  // namespace

class QtTranslationsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    QVERIFY(folder_.isValid());
    // The language chosen here goes into a settings file of this test's own.
    qputenv("XDG_CONFIG_HOME", home_.path().toUtf8());
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm")))
      QSKIP("Qt's German catalogue is not installed (qt6-translations-l10n)");
  }

  void theFileDialogFollowsTheMenusLanguage() {
    const auto setup = ProgramServices().assistMenu();
    setup.setLanguage(QStringLiteral("English"));
    QCOMPARE(CurrentLanguageLocale(), QStringLiteral("en"));
    const auto english = SaveDialogTexts(folder_.path(), "file-dialog-en");
    setup.setLanguage(QStringLiteral("German"));
    QCOMPARE(CurrentLanguageLocale(), QStringLiteral("de"));
    const auto german = SaveDialogTexts(folder_.path(), "file-dialog-de");
    QCOMPARE(QLocale().language(), QLocale::German);  // the found files' dates too
    QVERIFY(english.size() > 5);
    QStringList untranslated;
    for (const QString& text : ui::test::UntranslatedTexts(english, german)) {
      // The side bar lists places by the system's names: the computer, the user's home.
      if (!text.contains(QLatin1String("/sidebar@row"))) untranslated << text;
    }
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join('\n')));
    // Back in English, the German catalogue is gone.
    setup.setLanguage(QStringLiteral("English"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "&Save"), QStringLiteral("&Save"));
  }

  void aMissingCatalogueLeavesQtsEnglish() {
    QVERIFY(UseQtTranslations(QStringLiteral("de")));
    QVERIFY(QCoreApplication::translate("QFileDialog", "&Save") != QStringLiteral("&Save"));
    QVERIFY(!UseQtTranslations(QStringLiteral("xx")));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "&Save"), QStringLiteral("&Save"));
    QVERIFY(!UseQtTranslations(QString()));
  }

 private:
  QTemporaryDir home_;
  QTemporaryDir folder_;
};

}  // namespace zelvo

QTEST_MAIN(zelvo::QtTranslationsTest)
#include "qt_translations_test.moc"
