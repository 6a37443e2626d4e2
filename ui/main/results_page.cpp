#include "ui/main/results_page.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItem>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engines/recovery/file_categories.h"
#include "engines/recovery/file_icons.h"
#include "shell/text_format.h"
#include "ui/main/name_column_fit.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/controls/file_tree.h"
#include "ui/toolkit/controls/pagination.h"
#include "ui/toolkit/markup/markup_text.h"
#include "ui/toolkit/skin/file_kind_icon.h"
#include "ui/toolkit/skin/skin_icons.h"

namespace zelvo::ui {
namespace {

// The type tree's category nodes, their captions and icons, in the order of kTreeCategories.
const char* const kCategoryNodes[] = {"NodePhoto", "NodeVideo", "NodeAudio", "NodeDocument", "NodeArchive", "NodeOther"};
const char* const kCategoryKeys[] = {"MSG0807", "MSG0809", "MSG0808", "MSG0810", "MSG0811", "MSG0812"};
// The theme's icon of each category, else the skin's own picture (a desktop
// without an icon theme still shows one).
const char* const kCategoryIcons[][2] = {{"image-x-generic", "photo.png"},
                                         {"video-x-generic", "video.png"},
                                         {"audio-x-generic", "audio.png"},
                                         {"x-office-document", "file_document.png"},
                                         {"package-x-generic", "file_archive.png"},
                                         {"text-x-generic", "file_other.png"}};
const char* const kStateKeys[][2] = {
    {"good", "MSG0813"}, {"damaged", "MSG0814"}, {"overwritten", "MSG0815"}, {"partial", "MSG0816"}};
// The state column's icon: the theme's, else the skin's own picture.
const char* const kStateIcons[][3] = {{"good", "emblem-default", ""},
                                      {"damaged", "dialog-warning", "msg_warning.png"},
                                      {"overwritten", "dialog-error", "msg_error.png"},
                                      {"partial", "dialog-warning", "msg_warning.png"}};

// The path column, elided, gives way before the name does; the creation
// time is the one column left out when the list is narrow.
constexpr int kCreatedColumn = 3;
constexpr int kPathColumn = 4;

// The "type:" prefix keeps extension groups apart from the category nodes in one name space: "jpg"
// becomes "type:jpg". OnTreeTick tests for the prefix and UpdateTickBoxes rebuilds the name from
// shownGroup_, so all three must change together.
QString TypeNodeName(const std::string& extension) { return QStringLiteral("type:") + QString::fromStdString(extension); }

// The section numbers follow the column order in which ShowFilePage fills its items. Section 0 and
// any number not listed sort by name.
SortColumn ColumnOf(int section) {
  switch (section) {
    case 1: return SortColumn::kSize;
    case 2: return SortColumn::kModified;
    case 3: return SortColumn::kCreated;
    case 4: return SortColumn::kPath;
    case 5: return SortColumn::kType;
    case 6: return SortColumn::kState;
    default: return SortColumn::kName;
  }
}

// A string_view need not end in a zero byte, so the length is passed along.
QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), int(text.size())); }

}  // namespace

CResultsPage::CResultsPage(CSkinWindow& window, const WizardMedia& media)
    : CWizardPage(window),
      media_(media),
      typeTree_(Bind<CFileTreeUI>("TypeTree")),
      fileList_(Bind<QTreeWidget>("FileList")),
      pagination_(Bind<CPaginationUI>("Pagination")),
      selectAll_(Bind<QCheckBox>("ChkAllListSel")),
      recover_(Bind("BtnRecover")),
      selection_(Bind<QLabel>("SelectedFileInfo")),
      previewPane_(Bind("PreviewEdit")) {
  if (fileList_ != nullptr) {
    const int widths[] = {180, 80, 140, 140, 120, 50, 100};
    for (int i = 0; i < 7; ++i) fileList_->setColumnWidth(i, widths[i]);
    fileList_->header()->setStretchLastSection(false);
    fileList_->header()->setSectionsClickable(true);
    // Sizes, times, types and states are never cut; the name takes what the others leave.
    for (int column : {1, 2, 3, 5, 6}) fileList_->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    FitNameColumn(fileList_, kNameColumnMinWidth, kPathColumn, kCreatedColumn);
    connect(fileList_, &QTreeWidget::itemChanged, this, &CResultsPage::OnFileRowChanged);
    fileList_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(fileList_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) { OpenFileMenu(at); });
    connect(fileList_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
      if (item != nullptr && !fillingList_) PreviewCurrentRow();
    });
  }
  if (typeTree_ != nullptr) {
    for (const char* node : kCategoryNodes) typeTree_->AddNode(nullptr, QString::fromLatin1(node), QString());
  }
  BuildEmptyPanel();
}

void CResultsPage::BuildEmptyPanel() {
  auto* column = window_.findChild<QVBoxLayout*>(QStringLiteral("fileColumn"));
  if (column == nullptr || fileList_ == nullptr) return;
  emptyPanel_ = new QWidget;
  emptyPanel_->setObjectName(QStringLiteral("EmptyResults"));
  auto* box = new QVBoxLayout(emptyPanel_);
  box->setContentsMargins(24, 24, 24, 24);
  box->setSpacing(16);
  box->addStretch();
  emptyText_ = new QLabel;
  emptyText_->setObjectName(QStringLiteral("LblNoFiles"));
  emptyText_->setWordWrap(true);
  emptyText_->setAlignment(Qt::AlignCenter);
  emptyText_->setTextFormat(Qt::PlainText);
  box->addWidget(emptyText_);
  auto* button = new QPushButton(QStringLiteral("Run Deep Scan"));
  button->setObjectName(QStringLiteral("BtnDeepScanAgain"));
  button->setMinimumSize(160, 36);
  button->setAutoDefault(false);
  box->addWidget(button, 0, Qt::AlignHCenter);
  box->addStretch();
  deepScanAgain_ = button;
  connect(button, &QPushButton::clicked, this, [this, button] {
    window_.SendNotify({button->objectName(), QStringLiteral("click"), button, {}});
  });
  column->insertWidget(column->indexOf(fileList_), emptyPanel_, 1);
  emptyPanel_->hide();
}

void CResultsPage::ShowEmptyPanel(bool empty) {
  if (emptyPanel_ == nullptr) return;
  emptyText_->setText(MessageText(offerDeepScan_ ? "MSG0821" : "MSG0822"));
  deepScanAgain_->setVisible(offerDeepScan_);
  emptyPanel_->setVisible(empty);
  // The empty tree and list give their room (and the keyboard) to the offer.
  if (typeTree_ != nullptr) typeTree_->setVisible(!empty);
  if (fileList_ != nullptr) fileList_->setVisible(!empty);
  if (selectAll_ != nullptr) selectAll_->setVisible(!empty);
}

bool CResultsPage::OnNotify(const TNotifyUI& message) {
  const QString& s = message.sender;
  const QString& t = message.type;
  if (t == QLatin1String("click") && s == QLatin1String("ChkAllListSel")) {
    QStandardItem* node = typeTree_ != nullptr ? typeTree_->FindNode(QStringLiteral("type:") + shownGroup_) : nullptr;
    if (selectAll_ != nullptr && node != nullptr) typeTree_->TickNode(node, selectAll_->checkState() != Qt::Unchecked);
    return true;
  }
  if (t == QLatin1String("itemselect") && s == QLatin1String("TypeTree")) {
    const QString name = message.wParam.toString();
    if (name.startsWith(QLatin1String("type:"))) ShowNodeFiles(name.mid(5));
    return true;
  }
  if (t == QLatin1String("checkboxselectchanged") && s == QLatin1String("TypeTree")) {
    OnTreeTick(message.wParam.toString());
    return true;
  }
  if (t == QLatin1String("headerclick") && s == QLatin1String("FileList")) {
    SortFileList(message.wParam.toInt());
    return true;
  }
  if (t == QLatin1String("updatepage") && s == QLatin1String("Pagination")) {
    ShowFilePage(message.wParam.toInt());
    return true;
  }
  return false;
}

void CResultsPage::ApplyTexts() {
  UpdateSelectionLabel();
  if (emptyPanel_ != nullptr && emptyPanel_->isVisibleTo(emptyPanel_->parentWidget())) ShowEmptyPanel(true);
}

void CResultsPage::Reset(std::vector<FoundRow> rows) {
  results_.Reset(std::move(rows));
  UpdateSelectionLabel();
}

void CResultsPage::Show() {
  if (fileList_ != nullptr) fileList_->clear();
  if (selectAll_ != nullptr) {
    const QSignalBlocker quiet(selectAll_);
    selectAll_->setCheckState(Qt::Unchecked);
  }
  shownGroup_.clear();
  shownRows_ = nullptr;
  sortColumn_ = -1;
}

PageBanner CResultsPage::Banner() const {
  const QString count = QStringLiteral("<b style=\"color:#316D1E\">%1</b>").arg(results_.Rows().size());
  return {"MSG0801", FillPlaceholders(MessageText("MSG0802").toHtmlEscaped(), {count}), QStringLiteral("#316D1E"),
          QStringLiteral("document-save"), QStringLiteral("video.png")};
}

IFileRecoveryParse* CResultsPage::EngineOfRow(uint32_t row) const {
  if (row >= results_.Rows().size()) return nullptr;
  return media_.EngineOfListed(results_.Rows()[row].media);
}

void CResultsPage::ShowCurrentPage() {
  ShowFilePage(pagination_ != nullptr && pagination_->CurrentPage() > 0 ? pagination_->CurrentPage() : 1);
}

int CResultsPage::FilePageCount() const { return pagination_ != nullptr ? pagination_->PageCount() : 0; }

void CResultsPage::RebuildTypeTree() {
  if (typeTree_ == nullptr) return;
  QStandardItem* first = nullptr;
  for (size_t c = 0; c < std::size(kTreeCategories); ++c) {
    QStandardItem* category = typeTree_->FindNode(QString::fromLatin1(kCategoryNodes[c]));
    if (category == nullptr) continue;
    typeTree_->RemoveChildren(category);
    typeTree_->SetNodeState(category, false, false);
    size_t total = 0;
    const QIcon icon = SkinIcon(QString::fromLatin1(kCategoryIcons[c][0]), QString::fromLatin1(kCategoryIcons[c][1]));
    for (const auto& [key, rows] : results_.Groups()) {
      if (rows.empty() || CategoryOfGroup(key) != kTreeCategories[c]) continue;
      QStandardItem* node = typeTree_->AddNode(category, TypeNodeName(key),
                                               TypeNodeCaption(key, rows.size(), MessageText("MSG1306"), MessageText("MSG1307")), icon,
                                               QString::fromStdString(key));
      size_t ticked = 0;
      for (uint32_t row : rows) ticked += results_.IsChecked(row) ? 1 : 0;
      typeTree_->SetNodeState(node, ticked == rows.size(), ticked != 0 && ticked != rows.size());
      total += rows.size();
      if (first == nullptr) first = node;
    }
    const QString caption = MessageText(kCategoryKeys[c]);
    typeTree_->SetNodeText(category, total != 0 ? QStringLiteral("%1 (%2)").arg(caption).arg(total) : caption);
    typeTree_->setRowHidden(category->row(), QModelIndex(), total == 0);
    if (total != 0) typeTree_->ExpandNode(category, true);
  }
  if (first != nullptr) {
    typeTree_->setCurrentIndex(first->index());
    ShowNodeFiles(first->data(CFileTreeUI::TagRole).toString());
  } else {
    // Nothing listed: the list, its select-all box and the pages are cleared together.
    shownGroup_.clear();
    shownRows_ = nullptr;
    if (fileList_ != nullptr) fileList_->clear();
    if (pagination_ != nullptr) pagination_->SetPageCount(0);
    if (selectAll_ != nullptr) {
      const QSignalBlocker quiet(selectAll_);
      selectAll_->setCheckState(Qt::Unchecked);
    }
  }
  ShowEmptyPanel(results_.Rows().empty());
}

QString CResultsPage::StateText(const FoundRow& row) const {
  const std::string_view state = RowStateName(row);
  for (const auto& [name, key] : kStateKeys)
    if (state == name) return MessageText(key);
  return Utf8(state);
}

void CResultsPage::ShowNodeFiles(const QString& extension) {
  shownGroup_ = extension;
  shownRows_ = results_.Group(extension.toStdString());
  if (shownRows_ != nullptr && sortColumn_ >= 0)
    results_.Sort(*shownRows_, ColumnOf(sortColumn_), sortDirection_ == 1);
  const int pages = shownRows_ != nullptr ? PageCountOf(shownRows_->size(), kFileListPageSize) : 0;
  if (pagination_ != nullptr) {
    const QSignalBlocker quiet(pagination_);
    pagination_->SetPageCount(pages);
    pagination_->SetCurrentPage(1);
    pagination_->setVisible(pages > 1);
  }
  ShowFilePage(1);
  UpdateTickBoxes();
}

void CResultsPage::ShowFilePage(int page) {
  if (fileList_ == nullptr) return;
  fillingList_ = true;
  fileList_->clear();
  if (shownRows_ != nullptr) {
    const auto [first, last] = PageRange(shownRows_->size(), page, kFileListPageSize);
    QList<QTreeWidgetItem*> items;
    for (size_t i = first; i < last; ++i) {
      const uint32_t row = (*shownRows_)[i];
      const FoundRow& found = results_.Rows()[row];
      const FoundFileRecord& record = found.record();
      // Names and folders come from the medium: shown as plain text, and
      // escaped where Qt would take them for rich text (tooltips).
      const QString name = Utf8(record.Name());
      const QString folder = Utf8(found.listed.entry.folderPath);
      const std::string extension = GroupKeyOf(record.Name());
      auto* item = new QTreeWidgetItem(
          {name, QString::fromStdString(FormatSize(int64_t(record.size))), FormatFileTime(record.modified),
           FormatFileTime(record.created), folder,
           extension.empty() ? MessageText("MSG1308") : QString::fromStdString(extension), StateText(found)});
      item->setData(0, Qt::UserRole, row);
      item->setToolTip(0, PlainTextToolTip(folder + name));
      item->setToolTip(4, PlainTextToolTip(folder));
      // The kind's picture, with a warning badge when the file is not whole.
      item->setIcon(0, FileKindIcon(QString::fromStdString(
                           IconNameOfFileName(extension.empty() ? "file" : extension, record.state == kStateGood))));
      const std::string_view state = RowStateName(found);
      for (const auto& [stateName, iconName, picture] : kStateIcons)
        if (state == stateName) item->setIcon(6, SkinIcon(QString::fromLatin1(iconName), QString::fromLatin1(picture)));
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(0, results_.IsChecked(row) ? Qt::Checked : Qt::Unchecked);
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      items << item;
    }
    fileList_->addTopLevelItems(items);
    if (!items.isEmpty()) fileList_->setCurrentItem(items.first());
  }
  fillingList_ = false;
}

void CResultsPage::PreviewCurrentRow() {
  QTreeWidgetItem* item = fileList_ != nullptr ? fileList_->currentItem() : nullptr;
  if (item == nullptr || !preview_) return;
  const uint32_t row = item->data(0, Qt::UserRole).toUInt();
  if (row < results_.Rows().size()) preview_(previewPane_, EngineOfRow(row), results_.Rows()[row].record());
}

void CResultsPage::OnFileRowChanged(QTreeWidgetItem* item, int column) {
  if (fillingList_ || column != 0 || item == nullptr) return;
  results_.SetChecked(item->data(0, Qt::UserRole).toUInt(), item->checkState(0) == Qt::Checked);
  UpdateSelectionLabel();
  UpdateTickBoxes();
}

// The select-all box and the type node follow the shown files' ticks; the
// category node follows its type nodes.
void CResultsPage::UpdateTickBoxes() {
  if (typeTree_ == nullptr || shownRows_ == nullptr) return;
  size_t ticked = 0;
  for (uint32_t row : *shownRows_) ticked += results_.IsChecked(row) ? 1 : 0;
  const size_t n = shownRows_->size();
  const bool all = n != 0 && ticked == n;
  const bool some = ticked != 0 && ticked != n;
  if (QCheckBox* box = selectAll_) {
    const QSignalBlocker quiet(box);
    box->setCheckState(all ? Qt::Checked : some ? Qt::PartiallyChecked : Qt::Unchecked);
  }
  QStandardItem* node = typeTree_->FindNode(QStringLiteral("type:") + shownGroup_);
  if (node == nullptr) return;
  typeTree_->SetNodeState(node, all, some);
  if (QStandardItem* category = node->parent()) {
    bool every = category->rowCount() > 0, any = false;
    for (int i = 0; i < category->rowCount(); ++i) {
      const QStandardItem* child = category->child(i);
      every = every && CFileTreeUI::IsTicked(child);
      any = any || CFileTreeUI::IsTicked(child) || CFileTreeUI::IsHalf(child);
    }
    typeTree_->SetNodeState(category, every, any && !every);
  }
}

void CResultsPage::OnTreeTick(const QString& nodeName) {
  QStandardItem* node = typeTree_ != nullptr ? typeTree_->FindNode(nodeName) : nullptr;
  if (node == nullptr) return;
  const bool ticked = CFileTreeUI::IsTicked(node);
  const auto tickGroup = [&](const QStandardItem* typeNode) {
    if (auto* rows = results_.Group(typeNode->data(CFileTreeUI::TagRole).toString().toStdString()))
      for (uint32_t row : *rows) results_.SetChecked(row, ticked);
  };
  if (nodeName.startsWith(QLatin1String("type:"))) tickGroup(node);
  else
    for (int i = 0; i < node->rowCount(); ++i) tickGroup(node->child(i));
  SyncListTicks();
  UpdateTickBoxes();
  UpdateSelectionLabel();
}

void CResultsPage::SyncListTicks() {
  if (fileList_ == nullptr) return;
  fillingList_ = true;
  for (int i = 0; i < fileList_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = fileList_->topLevelItem(i);
    item->setCheckState(0, results_.IsChecked(item->data(0, Qt::UserRole).toUInt()) ? Qt::Checked : Qt::Unchecked);
  }
  fillingList_ = false;
}

void CResultsPage::SortFileList(int column) {
  if (shownRows_ == nullptr) return;
  const SortColumn kind = ColumnOf(column);
  sortDirection_ = NextSortDirection(kind, column == sortColumn_ ? sortDirection_ : 0);
  sortColumn_ = column;
  results_.Sort(*shownRows_, kind, sortDirection_ == 1);
  if (fileList_ != nullptr) {
    fileList_->header()->setSortIndicator(column, sortDirection_ == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
    fileList_->header()->setSortIndicatorShown(true);
  }
  ShowCurrentPage();
}

void CResultsPage::UpdateSelectionLabel() {
  QWidget* recover = recover_;
  QLabel* label = selection_;
  const bool any = results_.CheckedCount() != 0;
  if (recover != nullptr) {
    recover->setEnabled(any);
    recover->setToolTip(any ? QString() : MessageText("MSG0803"));
  }
  if (label == nullptr) return;
  if (any)
    label->setText(FillPlaceholders(MessageText("MSG0804"), {QString::fromStdString(FormatSize(int64_t(results_.CheckedBytes()))),
                                                     QString::number(results_.CheckedCount())}));
  else label->setText(MessageText("MSG0803"));
}

}  // namespace zelvo::ui
