/*
 * Consults the kill switch before a recovery and, when it is set, tells the user and ends the
 * event loop.
 */
#include "ui/program/recovery_gate.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "shell/web_links.h"
#include "ui/program/texts.h"

namespace zelvo {

bool ConfirmRecoveryAllowed(QWidget* owner) { return ConfirmRecoveryAllowed(owner, GetWebLinks()); }

bool ConfirmRecoveryAllowed(QWidget* owner, CWebLinks& links) {
  // Skipped when these links already hold an answer.
  if (!links.killChecked) links.CheckKillSwitch();
  if (!links.killRequested) return true;
  QMessageBox::critical(owner, LocalText("MSG0401"), LocalText("MSG1210"));
  QCoreApplication::exit(kExitRecoveryRefused);
  return false;
}

}  // namespace zelvo
