/*
 * Shows a skinned message box and returns the code it closed with. Both public entry points go
 * through RunBox, which picks the layout by kind, lets the pop-up base load it and runs it
 * modally. The texts, captions, default button and final height are set in InitWindow, which the
 * base calls once the skin's controls can be found. An accessibility class beside the box hands
 * its message to screen readers.
 */
#include "ui/toolkit/popup/message_box.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>

#include "ui/toolkit/popup/popup_wnd.h"

namespace zelvo::ui {
namespace {

// Indexed by MessageBoxKind, so the rows must keep the enum's order. The title keys do not run in
// step with it: kind 3 (warning) has MSG0405 and kind 4 (question) MSG0404.
constexpr MessageBoxLayout kLayouts[] = {
    {"MessageBox_Error.xml", "MSG0401"},   {"MessageBox_Confirm.xml", "MSG0402"},
    {"MessageBox_Information.xml", "MSG0403"}, {"MessageBox_Warning.xml", "MSG0405"},
    {"MessageBox_Question.xml", "MSG0404"},
};

constexpr int kBoxWidth = 400;
constexpr int kBoxHeight = 160;

class CMessageBox : public CPopUpWnd {
 public:
  CMessageBox(const MessageBoxLayout& layout, const QString& text, const TextSource& texts,
              const MessageBoxButtons& buttons)
      : CPopUpWnd(QString::fromLatin1(layout.layout)),
        titleKey_(layout.titleKey),
        text_(text),
        texts_(texts),
        buttons_(buttons) {
    setObjectName(QStringLiteral("UIMessageBox"));
  }

  const QString& Text() const { return text_; }

 protected:
  // The order matters: the section's texts go in first so that the caller's captions can replace
  // them, and FitMessage comes last because it measures the finished message. Notify has already
  // focused "okbtn" by now, which lets MakeCancelDefault move the focus away.
  void InitWindow() override {
    QString title;
    if (texts_) {
      ApplySectionTexts(texts_("MessageBox"));
      title = SectionText(texts_("Messages"), titleKey_);
    }
    auto* label = FindControl<QLabel>(QStringLiteral("title"));
    if (label != nullptr && !title.isEmpty()) label->setText(title);
    if (label != nullptr) setAccessibleName(label->text());  // the window title itself stays empty
    // Set as a property, so the control need not be a QLabel to show the message; only FitMessage
    // needs one.
    if (auto* message = FindControl(QStringLiteral("message"))) message->setProperty("text", text_);
    SetCaption(QStringLiteral("okbtn"), buttons_.ok);
    SetCaption(QStringLiteral("cancelbtn"), buttons_.cancel);
    if (buttons_.cancelIsDefault) MakeCancelDefault();
    FitMessage();
  }

 private:
  void SetCaption(const QString& name, const QString& caption) {
    if (auto* button = FindControl<QPushButton>(name); button != nullptr && !caption.isEmpty()) {
      button->setText(caption);
      // Widens the button for a long caption but never narrows it below the minimum it already
      // has.
      button->setMinimumWidth(qMax(button->minimumWidth(), button->sizeHint().width()));
    }
  }

  // The box grows to fit a long message rather than clipping it.
  void FitMessage() {
    auto* message = FindControl<QLabel>(QStringLiteral("message"));
    if (message == nullptr) return;
    // Without this the label could still have its size from before the texts were set, and the sum
    // below would be wrong.
    layout()->activate();
    // A label 80 pixels high that needs 110 at its width gives 30, so a box of 160 grows to 190.
    // It is then centred again, as resizing alone keeps the top edge in place.
    const int missing = message->heightForWidth(message->width()) - message->height();
    if (missing <= 0) return;
    setFixedHeight(height() + missing);
    CentreOverOwner();
  }

  // Enter presses the focused button; the skin's default is OK.
  void MakeCancelDefault() {
    auto* cancel = FindControl<QPushButton>(QStringLiteral("cancelbtn"));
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
    // A style sheet rule that tests a property is not applied again when the property changes;
    // unpolish and polish make the style look at it anew.
    button->style()->unpolish(button);
    button->style()->polish(button);
  }

  std::string titleKey_;
  QString text_;
  TextSource texts_;
  MessageBoxButtons buttons_;
};

// What a screen reader is told of a box: an alert, its title as the name
// and its message as the description.
class CMessageBoxAccessible : public QAccessibleWidget {
 public:
  explicit CMessageBoxAccessible(CMessageBox* box) : QAccessibleWidget(box, QAccessible::AlertMessage), box_(box) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Description) return box_->Text();
    return QAccessibleWidget::text(kind);
  }

 private:
  CMessageBox* box_;
};

int RunBox(int kind, QWidget* owner, const QString& text, const TextSource& texts, const MessageBoxButtons& buttons) {
  CMessageBox box(MessageBoxLayoutOf(kind), text, texts, buttons);
  box.Create(owner, kBoxWidth, kBoxHeight);
  return box.ShowModal();
}

}  // namespace

// CMessageBox declares no Q_OBJECT, so the class name passed in cannot tell it from its base; the
// cast can. A null result lets Qt ask its other factories.
QAccessibleInterface* MessageBoxAccessible(const QString&, QObject* object) {
  auto* box = dynamic_cast<CMessageBox*>(object);
  return box != nullptr ? new CMessageBoxAccessible(box) : nullptr;
}

MessageBoxLayout MessageBoxLayoutOf(int kind) {
  return kind >= 0 && kind < int(std::size(kLayouts)) ? kLayouts[kind] : kLayouts[0];
}

int ShowMessageBox(int kind, QWidget* owner, const QString& text, const TextSource& texts,
                   const MessageBoxButtons& buttons) {
  return RunBox(kind, owner, text, texts, buttons);
}

int AskToContinueAnyway(QWidget* owner, const QString& text, const TextSource& texts) {
  // Both captions stay empty, so SetCaption leaves the usual ones and only the default button
  // differs.
  MessageBoxButtons buttons;
  buttons.cancelIsDefault = true;
  return RunBox(kMessageConfirm, owner, text, texts, buttons);
}

}  // namespace zelvo::ui
