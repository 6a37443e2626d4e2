/*
 * Decides whether a recovery may start, from the kill switch state kept in the links.
 */
#include "ui/program/recovery_gate.h"

#include <QCoreApplication>

#include "shell/web_links.h"
#include "ui/program/texts.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/popup/message_box.h"

namespace zelvo {

bool ConfirmRecoveryAllowed(QWidget* owner) { return ConfirmRecoveryAllowed(owner, GetWebLinks()); }

bool ConfirmRecoveryAllowed(QWidget* owner, CWebLinks& links) {
  if (!links.killChecked) links.CheckKillSwitch();
  if (!links.killRequested) return true;
  ui::ShowMessageBox(ui::kMessageError, owner, LocalText("MSG1210"), ui::LanguageTexts());
  // This merely asks the event loop to end, so the caller must itself stop on false. The status,
  // 3, reaches RunProgram's caller through RunWindows.
  QCoreApplication::exit(kExitRecoveryRefused);
  return false;
}

}  // namespace zelvo
