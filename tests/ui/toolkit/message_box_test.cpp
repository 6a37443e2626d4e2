// Close codes, layouts and texts of the five message box kinds.
#include <QAbstractButton>
#include <QAccessible>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPushButton>
#include <QTest>

#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/toolkit/popup/message_box.h"
#include "ui/toolkit/popup/popup_wnd.h"

using namespace zelvo::ui;

namespace {

// Shows a box of that kind and presses `button` (or the key) once it is up.
int ShowAndPress(int kind, const QString& button, QWidget* owner = nullptr, const TextSource& texts = {},
                 QString* title = nullptr) {
  // The action is set up before the box opens because ShowMessageBox returns only after the box
  // has closed; the polling timer fires inside the box's own event loop.
  test::WhenModalShown([button, title](QWidget* box) {
    // Read before anything is pressed, since the press closes the box.
    if (title) *title = box->findChild<QLabel*>("title")->text();
    if (button == "Escape") {
      QTest::keyClick(box, Qt::Key_Escape);
    } else if (button == "Return") {
      QTest::keyClick(box, Qt::Key_Return);
    } else {
      // Buttons are found by the object name, such as "okbtn", and not by the caption, which
      // changes with the language.
      auto* control = box->findChild<QAbstractButton*>(button);
      QVERIFY2(control != nullptr, qPrintable(button));
      QTest::mouseClick(control, Qt::LeftButton);
    }
  });
  return ShowMessageBox(kind, owner, QStringLiteral("The scan has finished."), texts);
}

// Stands in for a language file: it gets a section name and returns that section's keys and texts.
// An unlisted section gives an empty set, and "nosuchbutton" checks that a key without a matching
// control does no harm.
TextSource GermanTexts() {
  return [](const std::string& section) -> SectionTexts {
    if (section == "Messages")
      return {{"MSG0401", "Fehler"}, {"MSG0402", "Bitte bestätigen"}, {"MSG0403", "Hinweis"},
              {"MSG0404", "Frage"}, {"MSG0405", "Warnung"}};
    if (section == "MessageBox") return {{"okbtn", "Weiter"}, {"cancelbtn", "Abbrechen"}, {"nosuchbutton", "x"}};
    return {};
  };
}

}  // namespace

// The tests share one pattern: set up an action for the coming box, make the blocking call, then
// compare its close code and whatever the action noted down. Checks on the noted values come after
// the call, because the box is gone by then.
class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void closeCodes_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("code");
    // The order follows the kind numbers: 0 error, 1 confirm, 2 information, 3 warning, 4
    // question.
    const char* names[] = {"error", "confirm", "information", "warning", "question"};
    for (int kind = 0; kind <= 4; ++kind) {
      // Code 1 means OK was chosen, by mouse or Enter; each other way out of the box gives 2.
      QTest::addRow("%s okbtn", names[kind]) << kind << "okbtn" << 1;
      QTest::addRow("%s closebtn", names[kind]) << kind << "closebtn" << 2;
      QTest::addRow("%s Escape", names[kind]) << kind << "Escape" << 2;
      QTest::addRow("%s Return", names[kind]) << kind << "Return" << 1;
      // Just these two kinds get a row for the cancel button.
      if (kind == kMessageConfirm || kind == kMessageQuestion)
        QTest::addRow("%s cancelbtn", names[kind]) << kind << "cancelbtn" << 2;
    }
    // Numbers outside 0 to 4 must still give a working box, so one is tried on each side of the
    // range.
    QTest::addRow("kind 7 as error") << 7 << "okbtn" << 1;
    QTest::addRow("kind -1 as error") << -1 << "closebtn" << 2;
  }

  void closeCodes() {
    QFETCH(int, kind);
    QFETCH(QString, button);
    QFETCH(int, code);
    QCOMPARE(ShowAndPress(kind, button), code);
  }

  // The title keys do not run in step with the kinds: kind 3 has MSG0405 and kind 4 has MSG0404.
  // Kind 9 does not exist and gets the error layout and title.
  void kindsChooseLayoutAndTitleKey() {
    QCOMPARE(QString(MessageBoxLayoutOf(1).layout), QStringLiteral("MessageBox_Confirm.xml"));
    QCOMPARE(QString(MessageBoxLayoutOf(3).titleKey), QStringLiteral("MSG0405"));
    QCOMPARE(QString(MessageBoxLayoutOf(4).titleKey), QStringLiteral("MSG0404"));
    QCOMPARE(QString(MessageBoxLayoutOf(9).layout), QStringLiteral("MessageBox_Error.xml"));
    QCOMPARE(QString(MessageBoxLayoutOf(9).titleKey), QStringLiteral("MSG0401"));
  }

  // A "continue anyway" box goes on only when OK is chosen: Enter cancels.
  void continueAnywayDefaultsToCancel_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("code");
    QTest::addRow("Return") << "Return" << 2;
    QTest::addRow("Escape") << "Escape" << 2;
    QTest::addRow("okbtn") << "okbtn" << 1;
    QTest::addRow("cancelbtn") << "cancelbtn" << 2;
  }

  void continueAnywayDefaultsToCancel() {
    QFETCH(QString, button);
    QFETCH(int, code);
    // Starts as false, so the check at the end also fails when no box ever appeared.
    bool cancelDefault = false;
    test::WhenModalShown([button, &cancelDefault](QWidget* box) {
      auto* cancel = box->findChild<QPushButton*>("cancelbtn");
      auto* ok = box->findChild<QPushButton*>("okbtn");
      // Focus is checked besides the default mark because the space bar presses the focused
      // button, whichever one is the default.
      cancelDefault = cancel && ok && cancel->isDefault() && !ok->isDefault() && box->focusWidget() == cancel;
      // One row is enough for the picture, as all rows show the same box and would write the same
      // file. It is taken before the key press closes the box.
      if (button == "Return") {
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY(test::SaveScreenshot(QStringLiteral("messagebox-continue-anyway"), qobject_cast<CPopUpWnd*>(box)->Snapshot()));
      }
      if (button == "Return") QTest::keyClick(box, Qt::Key_Return);
      else if (button == "Escape") QTest::keyClick(box, Qt::Key_Escape);
      else QTest::mouseClick(box->findChild<QAbstractButton*>(button), Qt::LeftButton);
    });
    QCOMPARE(AskToContinueAnyway(nullptr, QStringLiteral("Continue anyway?")), code);
    QVERIFY(cancelDefault);
  }

  void titleAndCaptionsComeFromTheLanguage() {
    QString title, okText, cancelText;
    // The locals can be captured by reference because the action runs while ShowMessageBox is
    // still blocking, and so while they exist.
    test::WhenModalShown([&](QWidget* box) {
      title = box->findChild<QLabel*>("title")->text();
      okText = box->findChild<QAbstractButton*>("okbtn")->text();
      cancelText = box->findChild<QAbstractButton*>("cancelbtn")->text();
      QTest::mouseClick(box->findChild<QAbstractButton*>("cancelbtn"), Qt::LeftButton);
    });
    // The confirm kind takes its title from MSG0402 in the "Messages" section and its captions
    // from "MessageBox", by button name.
    QCOMPARE(ShowMessageBox(kMessageConfirm, nullptr, "Stop the scan?", GermanTexts()), 2);
    QCOMPARE(title, QString::fromUtf8("Bitte bestätigen"));
    QCOMPARE(okText, QStringLiteral("Weiter"));
    QCOMPARE(cancelText, QStringLiteral("Abbrechen"));
  }

  // A stop question's buttons say what they do, and Enter keeps the work going.
  void buttonsSayWhatTheyDoAndEnterKeepsTheWork_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("code");
    QTest::addRow("Return") << "Return" << 2;
    QTest::addRow("stop") << "okbtn" << 1;
    QTest::addRow("continue") << "cancelbtn" << 2;
  }

  void buttonsSayWhatTheyDoAndEnterKeepsTheWork() {
    QFETCH(QString, button);
    QFETCH(int, code);
    QString okText, cancelText;
    // Like the two captions, this is filled in while the box is open and stays false if it never
    // opens.
    bool keepIsDefault = false;
    test::WhenModalShown([&](QWidget* box) {
      auto* ok = box->findChild<QPushButton*>("okbtn");
      auto* cancel = box->findChild<QPushButton*>("cancelbtn");
      okText = ok->text();
      cancelText = cancel->text();
      keepIsDefault = cancel->isDefault() && !ok->isDefault() && box->focusWidget() == cancel;
      QVERIFY(cancel->width() >= cancel->sizeHint().width());  // the longer caption is not cut
      if (button == "Return") {
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY(test::SaveScreenshot(QStringLiteral("messagebox-stop-question"), qobject_cast<CPopUpWnd*>(box)->Snapshot()));
        // Sent to the box and not to a button, so the box itself must find its default button.
        QTest::keyClick(box, Qt::Key_Return);
      } else {
        QTest::mouseClick(box->findChild<QAbstractButton*>(button), Qt::LeftButton);
      }
    });
    MessageBoxButtons buttons;
    // Captions set here win over the language's: GermanTexts offers "Weiter" and "Abbrechen", yet
    // the box must show these two.
    buttons.ok = QStringLiteral("Stop");
    buttons.cancel = QStringLiteral("Continue scanning");
    // Moves Enter from OK to cancel, so Return gives 2 here, where a plain question box gives 1.
    buttons.cancelIsDefault = true;
    QCOMPARE(ShowMessageBox(kMessageQuestion, nullptr, "Do you want to stop the scan?", GermanTexts(), buttons), code);
    QCOMPARE(okText, QStringLiteral("Stop"));
    QCOMPARE(cancelText, QStringLiteral("Continue scanning"));
    QVERIFY(keepIsDefault);
  }

  // Screen readers meet the box as an alert named by its title, the message as its description.
  void screenReadersSeeAnAlertWithItsMessage() {
    QAccessible::Role role = QAccessible::NoRole;
    QString name, description;
    QStringList buttonNames;
    test::WhenModalShown([&](QWidget* box) {
      // The interface belongs to the open box, so role and texts are copied out before Escape
      // closes it.
      QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(box);
      QVERIFY(alert != nullptr);
      role = alert->role();
      name = alert->text(QAccessible::Name);
      description = alert->text(QAccessible::Description);
      // Buttons may sit at any depth below the box, so each child is walked down to its last
      // descendant and the name of each push button is collected.
      for (int i = 0; i < alert->childCount(); ++i) {
        // The buttons are reachable through the tree.
        std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
          if (node->role() == QAccessible::PushButton) buttonNames << node->text(QAccessible::Name);
          for (int j = 0; j < node->childCount(); ++j) walk(node->child(j));
        };
        walk(alert->child(i));
      }
      QTest::keyClick(box, Qt::Key_Escape);
    });
    QCOMPARE(ShowMessageBox(kMessageError, nullptr, "The image file could not be read.", GermanTexts()), 2);
    QCOMPARE(role, QAccessible::AlertMessage);
    QCOMPARE(name, QStringLiteral("Fehler"));
    QCOMPARE(description, QStringLiteral("The image file could not be read."));
    // Looks for the translated OK caption among the names, since the box has other buttons too.
    QVERIFY2(buttonNames.contains(QStringLiteral("Weiter")), qPrintable(buttonNames.join(',')));
  }

  void theBoxIsCentredOverItsOwnerAndFitsLongTexts() {
    QWidget owner;
    // The owner fills the usable screen, so a box centred over it has room and is not shifted by a
    // screen edge.
    owner.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    owner.show();
    QRect box;
    QString shown;
    test::WhenModalShown([&](QWidget* window) {
      // Position and text are taken while the box is up, before the click ends it.
      box = window->geometry();
      shown = window->findChild<QLabel*>("message")->text();
      QTest::mouseClick(window->findChild<QAbstractButton*>("okbtn"), Qt::LeftButton);
    });
    // Four repeats do not fit the usual box. The width has to stay at 400, so the text wraps and
    // the height must grow past 160.
    const QString text = QString("The destination folder lies on the medium that is being recovered. ").repeated(4);
    QCOMPARE(ShowMessageBox(kMessageWarning, &owner, text), 1);
    QCOMPARE(shown, text);
    QCOMPARE(box.width(), 400);
    QVERIFY(box.height() > 160);
    // Two pixels are allowed because QRect rounds its centre to whole pixels.
    QVERIFY(qAbs(box.center().x() - owner.geometry().center().x()) <= 2);
  }

  void screenshotsOfEveryKind() {
    const char* names[] = {"error", "confirm", "information", "warning", "question"};
    const char* texts[] = {
        "The image file could not be read. Check that the disk holding it is still connected.",
        "Stop the scan? Files found so far are kept and you can resume later.",
        "Recovery finished: 128 files were copied to the destination folder.",
        "Please choose a destination on a different disk than the one you recover from.",
        "A previous scan of this medium was found. Do you want to open its results?"};
    for (int kind = 0; kind <= 4; ++kind) {
      // The kind is captured by value, so each action keeps the number of its own round; the name
      // table is only referred to.
      test::WhenModalShown([&, kind](QWidget* window) {
        auto* box = qobject_cast<CPopUpWnd*>(window);
        // Snapshot belongs to CPopUpWnd, while the helper hands over a plain QWidget.
        QVERIFY(box != nullptr);
        // Waits until the window is really on screen, so that the picture shows a painted box.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY(test::SaveScreenshot(QStringLiteral("messagebox-%1").arg(names[kind]), box->Snapshot()));
        QTest::mouseClick(box->findChild<QAbstractButton*>("okbtn"), Qt::LeftButton);
      });
      QCOMPARE(ShowMessageBox(kind, nullptr, texts[kind]), 1);
    }
  }
};

ZELVO_GUI_TEST(MessageBoxTest)
#include "message_box_test.moc"
