/*
 * Shows a message in a skinned modal box and returns how it was closed. The kind selects a layout
 * and title key from a table, and CMessageBox keeps the texts until InitWindow writes them into
 * the controls. InitWindow sets the message before FitMessage, which has to measure the final
 * text. ShowMessageBox and AskToContinueAnyway differ in the kind and in which button is the
 * default.
 */
#include "ui/toolkit/popup/message_box.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>

#include "ui/toolkit/popup/popup_wnd.h"

namespace zelvo::ui {
namespace {

// Indexed by MessageBoxKind, so the rows must stay in the order of that enum. The title keys do
// not follow it: warning, kind 3, has MSG0405 and question, kind 4, has MSG0404.
constexpr MessageBoxLayout kLayouts[] = {
    {"MessageBox_Error.xml", "MSG0401"},   {"MessageBox_Confirm.xml", "MSG0402"},
    {"MessageBox_Information.xml", "MSG0403"}, {"MessageBox_Warning.xml", "MSG0405"},
    {"MessageBox_Question.xml", "MSG0404"},
};

constexpr int kBoxWidth = 400;
constexpr int kBoxHeight = 160;

class CMessageBox : public CPopUpWnd {
 public:
  CMessageBox(const MessageBoxLayout& layout, const QString& text, const TextSource& texts, bool cancelIsDefault = false)
      : CPopUpWnd(QString::fromLatin1(layout.layout)),
        titleKey_(layout.titleKey),
        text_(text),
        texts_(texts),
        cancelIsDefault_(cancelIsDefault) {
    setObjectName(QStringLiteral("UIMessageBox"));
  }

 protected:
  void InitWindow() override {
    QString title;
    if (texts_) {
      ApplySectionTexts(texts_("MessageBox"));
      title = SectionText(texts_("Messages"), titleKey_);
    }
    auto* label = FindControl<QLabel>(QStringLiteral("title"));
    // An empty title leaves the caption from the skin, and the accessible name below then takes
    // whichever text the label ends up with.
    if (label != nullptr && !title.isEmpty()) label->setText(title);
    if (label != nullptr) setAccessibleName(label->text());  // the window title itself stays empty
    // Set as a property so that the control need not be a QLabel; a CMarkupLabel, for one, also
    // has a text property.
    if (auto* message = FindControl(QStringLiteral("message"))) message->setProperty("text", text_);
    if (cancelIsDefault_) MakeCancelDefault();
    FitMessage();
  }

 private:
  // The box grows to fit a long message rather than clipping it.
  void FitMessage() {
    auto* message = FindControl<QLabel>(QStringLiteral("message"));
    if (message == nullptr) return;
    // Activating the layout gives the label its real width, on which the wrapped height depends.
    layout()->activate();
    // A label 40 high whose text needs 64 is missing 24, so a box of 160 grows to 184. It is then
    // placed again, since its old position was worked out for the smaller height.
    const int missing = message->heightForWidth(message->width()) - message->height();
    if (missing <= 0) return;
    setFixedHeight(height() + missing);
    CentreOverOwner();
  }

  // Enter presses the focused button; the skin's default is OK.
  void MakeCancelDefault() {
    auto* cancel = FindControl<QPushButton>(QStringLiteral("cancelbtn"));
    // Leaves before OK is touched, so a layout without a cancel button keeps its own default.
    if (cancel == nullptr) return;
    if (auto* ok = FindControl<QPushButton>(QStringLiteral("okbtn"))) {
      ok->setAutoDefault(false);
      ok->setDefault(false);
      ShowAsPrimary(ok, false);
    }
    cancel->setAutoDefault(true);
    cancel->setDefault(true);
    ShowAsPrimary(cancel, true);
    cancel->setFocus();
  }

  // The theme draws the button a box goes on with in the accent colour.
  static void ShowAsPrimary(QPushButton* button, bool primary) {
    button->setProperty("primary", primary ? QStringLiteral("true") : QStringLiteral("false"));
    // A changed property does not restyle a widget by itself; unpolish and polish make the style
    // evaluate its rules again.
    button->style()->unpolish(button);
    button->style()->polish(button);
  }

  std::string titleKey_;
  QString text_;
  TextSource texts_;
  bool cancelIsDefault_;
};

}  // namespace

MessageBoxLayout MessageBoxLayoutOf(int kind) {
  return kind >= 0 && kind < int(std::size(kLayouts)) ? kLayouts[kind] : kLayouts[0];
}

int ShowMessageBox(int kind, QWidget* owner, const QString& text, const TextSource& texts) {
  CMessageBox box(MessageBoxLayoutOf(kind), text, texts);
  box.Create(owner, kBoxWidth, kBoxHeight);
  return box.ShowModal();
}

int AskToContinueAnyway(QWidget* owner, const QString& text, const TextSource& texts) {
  CMessageBox box(MessageBoxLayoutOf(kMessageConfirm), text, texts, true);
  box.Create(owner, kBoxWidth, kBoxHeight);
  return box.ShowModal();
}

}  // namespace zelvo::ui
