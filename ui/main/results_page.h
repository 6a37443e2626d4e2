// The wizard's results page: the type tree with its counts, the file list
// a page at a time, ticks, sorting, the selection label, the preview of
// the selected file and, on a recovered video found damaged, the Repair
// entry of the file list's menu.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "ui/main/results_model.h"
#include "ui/main/wizard_media.h"
#include "ui/main/wizard_page.h"
#include "ui/tasks/repair_flow.h"

class QCheckBox;
class QLabel;
class QMenu;
class QPoint;
class QTreeWidget;
class QTreeWidgetItem;

namespace zelvo::ui {

class CFileTreeUI;
class CPaginationUI;

// Files shown per page of the file list.
inline constexpr size_t kFileListPageSize = 200;

// Shows a found file of `engine` in the results page's preview pane.
using PreviewHandler = std::function<void(QWidget* pane, IFileRecoveryParse* engine, const FoundFileRecord& record)>;

class CResultsPage : public CWizardPage {
 public:
  CResultsPage(CSkinWindow& window, const WizardMedia& media);

  bool OnNotify(const TNotifyUI& message) override;
  void ApplyTexts() override;

  // The preview of the selected file; none by default.
  void SetPreviewHandler(PreviewHandler handler) { preview_ = std::move(handler); }

  CResultsModel& Model() { return results_; }
  const CResultsModel& Model() const { return results_; }
  // Takes a new listing; nothing shown of it yet.
  void Reset(std::vector<FoundRow> rows);
  // Shows the listing from its first type on, unsorted.
  void Show();
  // Whether an empty listing offers a deep scan (after a quick scan).
  void OfferDeepScan(bool offer) { offerDeepScan_ = offer; }
  PageBanner Banner() const;

  void RebuildTypeTree();
  int FilePageCount() const;
  void ShowNodeFiles(const QString& extension);
  void ShowFilePage(int page);
  // Shows the current page again (after a recovery changed the rows' states).
  void ShowCurrentPage();
  void SortFileList(int column);
  void UpdateSelectionLabel();
  // Shows the selected row in the preview pane (after a listing, its first row).
  void PreviewCurrentRow();
  // The engine that found row `row` of the results.
  IFileRecoveryParse* EngineOfRow(uint32_t row) const;

  // How a repair asks for its reference clip and folder.
  void SetRepairDialogs(RepairDialogs dialogs) { repairDialogs_ = std::move(dialogs); }
  // Whether row `row` is a recovered video that the playable check found
  // damaged and whose index a repair can rebuild.
  bool CanRepair(uint32_t row) const;
  // Repairs the recovered copy of row `row` (see RunVideoRepair); nothing
  // when it cannot be repaired or the user gave up.
  std::optional<RepairDone> RepairRow(uint32_t row);
  // The file list's menu for the file under `at` (viewport coordinates); it
  // deletes itself when it closes.
  QMenu* OpenFileMenu(const QPoint& at);

 private:
  void OnFileRowChanged(QTreeWidgetItem* item, int column);
  void OnTreeTick(const QString& nodeName);
  void SyncListTicks();
  void UpdateTickBoxes();
  // "No deleted files were found" in the file list's place, with the
  // deep-scan button ("BtnDeepScanAgain") when offered.
  void BuildEmptyPanel();
  void ShowEmptyPanel(bool empty);
  // The state column's text of a row, in the current language.
  QString StateText(const FoundRow& row) const;

  const WizardMedia& media_;
  PreviewHandler preview_;
  RepairDialogs repairDialogs_;
  CFileTreeUI* typeTree_ = nullptr;
  QTreeWidget* fileList_ = nullptr;
  CPaginationUI* pagination_ = nullptr;
  QCheckBox* selectAll_ = nullptr;
  QWidget* recover_ = nullptr;
  QLabel* selection_ = nullptr;
  QWidget* previewPane_ = nullptr;
  QWidget* emptyPanel_ = nullptr;
  QLabel* emptyText_ = nullptr;
  QWidget* deepScanAgain_ = nullptr;
  bool offerDeepScan_ = false;

  CResultsModel results_;
  QString shownGroup_;
  std::vector<uint32_t>* shownRows_ = nullptr;
  bool fillingList_ = false;
  int sortColumn_ = -1;
  int sortDirection_ = 0;
};

}  // namespace zelvo::ui
