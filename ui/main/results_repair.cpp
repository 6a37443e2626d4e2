// The results page's Repair: the file list's menu on a recovered video that
// the playable check found damaged, and the repair of its copy.
#include <QMenu>
#include <QTreeWidget>

#include "ui/main/results_page.h"
#include "engines/recovery/playable_check.h"
#include "ui/tasks/task_texts.h"

namespace zelvo::ui {

bool CResultsPage::CanRepair(uint32_t row) const {
  if (row >= results_.Rows().size()) return false;
  const FoundRow& found = results_.Rows()[row];
  std::error_code ec;
  return found.playable == PlayableVerdictName(PlayableVerdict::kDamaged) && found.record().state != kStateOverwritten &&
         app::RepairableVideo(found.copy) && std::filesystem::is_regular_file(found.copy, ec);
}

std::optional<RepairDone> CResultsPage::RepairRow(uint32_t row) {
  if (!CanRepair(row)) return std::nullopt;
  std::vector<const app::OpenedTarget*> scanned;
  for (int index : media_.listed) {
    if (index >= 0 && index < int(media_.items.size()) && media_.items[index]->session)
      scanned.push_back(&media_.items[index]->session->Target());
  }
  return RunVideoRepair(&window_, results_.Rows()[row].copy, scanned, repairDialogs_);
}

QMenu* CResultsPage::OpenFileMenu(const QPoint& at) {
  if (fileList_ == nullptr) return nullptr;
  // The menu key opens it for the current row.
  QTreeWidgetItem* item = fileList_->itemAt(at);
  if (item == nullptr) item = fileList_->currentItem();
  if (item == nullptr) return nullptr;
  const uint32_t row = item->data(0, Qt::UserRole).toUInt();
  if (row >= results_.Rows().size() || !app::RepairableVideo(std::string(results_.Rows()[row].record().Name()))) {
    return nullptr;
  }
  const TextSource texts = LanguageTexts();
  auto* menu = new QMenu(fileList_);
  menu->setObjectName(QStringLiteral("FileMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // A video not recovered yet: its copy is what the repair reads.
  const bool repairable = CanRepair(row);
  const bool copied = results_.Rows()[row].copied.has_value();
  QAction* repair = menu->addAction(SectionText(texts("Messages"), copied ? "MSG1608" : "MSG1609"));
  repair->setObjectName(QStringLiteral("RepairAction"));
  repair->setEnabled(repairable);
  connect(repair, &QAction::triggered, this, [this, row] { RepairRow(row); });
  menu->popup(fileList_->viewport()->mapToGlobal(at));
  return menu;
}

}  // namespace zelvo::ui
