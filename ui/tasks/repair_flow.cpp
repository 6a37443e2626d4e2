#include "ui/tasks/repair_flow.h"

#include <QFileDialog>

#include "ui/tasks/repair_process_wnd.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/popup/message_box.h"

namespace zelvo::ui {
namespace {

namespace fs = std::filesystem;

QString MessageText(const char* key) { return SectionText(LanguageTexts()("Messages"), key); }

QString AskReference(QWidget* owner, const fs::path& broken, const RepairDialogs& dialogs) {
  if (dialogs.chooseReference) return dialogs.chooseReference(owner, broken);
  return QFileDialog::getOpenFileName(owner, MessageText("MSG1604"), PathText(broken.parent_path()),
                                      MessageText("MSG1607") + QStringLiteral(" (*.mp4 *.mov *.3gp *.m4v);;*"));
}

QString AskFolder(QWidget* owner, const RepairDialogs& dialogs) {
  if (dialogs.chooseFolder) return dialogs.chooseFolder(owner);
  return QFileDialog::getExistingDirectory(owner, MessageText("MSG1605"));
}

}  // namespace

std::optional<RepairDone> RunVideoRepair(QWidget* owner, const fs::path& broken,
                                         const std::vector<const app::OpenedTarget*>& scanned,
                                         const RepairDialogs& dialogs) {
  const QString reference = AskReference(owner, broken, dialogs);
  if (reference.isEmpty()) return std::nullopt;
  // Next to the recovered copy, unless that folder lies on a scanned medium
  // (a destination the user kept there): then a folder off it.
  fs::path folder = broken.parent_path();
  for (std::string why = app::RepairFolderProblem(folder, scanned); !why.empty();
       why = app::RepairFolderProblem(folder, scanned)) {
    ShowMessageBox(kMessageInformation, owner,
                   MessageText("MSG1606") + QStringLiteral("\n\n") + QString::fromStdString(why), LanguageTexts());
    const QString chosen = AskFolder(owner, dialogs);
    if (chosen.isEmpty()) return std::nullopt;
    folder = chosen.toStdString();
  }
  RepairRequest request;
  request.broken = broken;
  request.reference = reference.toStdString();
  request.output = app::RepairedCopyPath(broken, folder);
  CRepairProcessWnd window(request);
  window.Create(owner, kRepairWndWidth, kRepairWndHeight);
  if (window.ShowModal() != kTaskFinished) return std::nullopt;
  const app::RepairSummary& summary = window.Summary();
  return RepairDone{summary.status == RepairStatus::kRepaired ? request.output : fs::path(), summary,
                    window.OutcomeText(summary)};
}

}  // namespace zelvo::ui
