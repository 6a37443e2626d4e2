// The like-it pop-up: its size and place over the main window, its texts in
// each language (never cut), and how it closes.
#include <QAbstractButton>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "shell/language_manager.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/tasks/like_it_wnd.h"
#include "ui/tasks/task_texts.h"

using namespace zelvo;
using namespace zelvo::ui;
using namespace zelvo::ui::test;

namespace {

QString Shipped(const char* section, const char* key) {
  return QString::fromStdString(GetLanguageManager().GetSection(section)[key]);
}

// Opens the pop-up over `owner`, hands it to `check` once it shows and
// presses `press` there ("okbtn", "closebtn", or a key: "Return", "Escape").
int OpenAndPress(QWidget* owner, const QString& press, std::function<void(CLikeItWnd&)> check = {}) {
  WhenModalShown([press, check](QWidget* shown) {
    auto* window = qobject_cast<CLikeItWnd*>(shown);
    QVERIFY(window != nullptr);
    if (check) check(*window);
    if (press == "Return") QTest::keyClick(window, Qt::Key_Return);
    else if (press == "Escape") QTest::keyClick(window, Qt::Key_Escape);
    else QTest::mouseClick(window->FindControl<QAbstractButton>(press), Qt::LeftButton);
  });
  return ShowLikeItWindow(owner, LanguageTexts());
}

}  // namespace

class LikeItWndTest : public QObject {
  Q_OBJECT

 private slots:
  void closesByItsButtonsAndKeys_data() {
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("code");
    QTest::newRow("OK clicked") << "okbtn" << kCloseOk;
    QTest::newRow("close button") << "closebtn" << kCloseCancel;
    QTest::newRow("Enter: the default button") << "Return" << kCloseOk;
    QTest::newRow("Escape") << "Escape" << kCloseCancel;
  }

  void closesByItsButtonsAndKeys() {
    QFETCH(QString, press);
    QFETCH(int, code);
    QWidget owner;
    owner.setGeometry(20, 20, 700, 500);
    owner.show();
    QCOMPARE(OpenAndPress(&owner, press), code);
  }

  // In each language: the shipped texts, the Part's size over its owner,
  // no line cut, a name and description for screen readers; a screenshot each.
  void showsItsTextsInEachLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("German") << "German";
  }

  void showsItsTextsInEachLanguage() {
    QFETCH(QString, language);
    QVERIFY(GetLanguageManager().SetLanguage(language.toStdString()));
    QWidget owner;
    owner.setGeometry(20, 20, 700, 500);
    owner.show();
    QStringList problems;
    const int code = OpenAndPress(&owner, "okbtn", [&](CLikeItWnd& window) {
      if (window.size().width() != kLikeItWndWidth || window.size().height() < kLikeItWndHeight)
        problems << QStringLiteral("size %1x%2").arg(window.width()).arg(window.height());
      if (language == "English" && window.size().height() != kLikeItWndHeight) problems << "English grew";
      QRect centred(QPoint(), window.size());
      centred.moveCenter(owner.geometry().center());
      // Centred over its owner, unless that would put it off the screen.
      if (owner.screen()->availableGeometry().contains(centred) &&
          (window.geometry().center() - owner.geometry().center()).manhattanLength() > 2)
        problems << "not centred";
      for (const char* name : {"title", "line1", "line2", "line3", "okbtn"}) {
        const QString text = window.FindControl(name)->property("text").toString();
        if (text != Shipped("LikeItWnd", name)) problems << QStringLiteral("%1: %2").arg(name, text);
      }
      for (const char* name : {"line1", "line2", "line3"}) {
        auto* line = window.FindControl<QLabel>(name);
        if (line->heightForWidth(line->width()) > line->height()) problems << QStringLiteral("%1 is cut").arg(name);
      }
      if (window.accessibleName() != Shipped("LikeItWnd", "title")) problems << "accessible name";
      if (!window.accessibleDescription().contains(Shipped("LikeItWnd", "line3"))) problems << "description";
      if (window.focusWidget() != window.FindControl("okbtn")) problems << "OK has no focus";
      SaveScreenshot(QStringLiteral("like-it-window-%1").arg(language == "German" ? "de" : "en"), window.Snapshot());
    });
    GetLanguageManager().SetLanguage("English");
    QCOMPARE(code, kCloseOk);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
  }
};

ZELVO_GUI_TEST(LikeItWndTest)
#include "like_it_wnd_test.moc"
