#pragma once
// The skinned message box of five kinds.
#include <QAccessible>
#include <QString>
#include <QWidget>

#include "ui/toolkit/window/section_texts.h"

namespace zelvo::ui {

enum MessageBoxKind { kMessageError = 0, kMessageConfirm = 1, kMessageInformation = 2, kMessageWarning = 3, kMessageQuestion = 4 };

struct MessageBoxLayout {
  const char* layout;    // skin file
  const char* titleKey;  // key of the title in "Messages"
};

// Layout and title key of a kind; kinds outside 0–4 are shown as errors.
MessageBoxLayout MessageBoxLayoutOf(int kind);

// Captions a box's buttons take in place of the usual ones, and which of
// them Enter presses.
struct MessageBoxButtons {
  QString ok;      // "okbtn"; empty: the "MessageBox" section's (or the skin's)
  QString cancel;  // "cancelbtn"; likewise
  bool cancelIsDefault = false;
};

// Shows the box modally over `owner` (or over none) and returns 1 when
// "okbtn" closed it, 2 when "closebtn" or "cancelbtn" did. The title comes
// from the "Messages" section and the buttons' captions from "MessageBox";
// without a text source the skin's own captions stay. Screen readers see it
// as an alert, named by its title, with the message as its description.
int ShowMessageBox(int kind, QWidget* owner, const QString& text, const TextSource& texts = {},
                   const MessageBoxButtons& buttons = {});

// The accessibility factory of the boxes (installed by InitSkinToolkit).
QAccessibleInterface* MessageBoxAccessible(const QString& className, QObject* object);

// A confirm box for a step that may do harm ("continue anyway?"): Cancel is
// the default button, so Enter does not go on. Returns as ShowMessageBox.
int AskToContinueAnyway(QWidget* owner, const QString& text, const TextSource& texts = {});

}  // namespace zelvo::ui
