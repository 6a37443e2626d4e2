/*
 * Shows a fixed set of page buttons whose numbers change as the user moves through the pages. The
 * buttons are made once; Relayout asks LayoutPages which page each one stands for and hides those
 * without a page. Clicks pass through GoTo, which sends "updatepage", while the public setters
 * change the state without a signal.
 */
#include "ui/toolkit/controls/pagination.h"

#include <QHBoxLayout>

#include "ui/toolkit/skin/skin_theme.h"

namespace zelvo::ui {
namespace {

// Both %1 marks are replaced by the theme's accent colour in a single arg call.
constexpr char kPageStyle[] =
    "QPushButton { color: #505050; background: #F3F3F3; border: 1px solid #DDDDDD; border-radius: 3px;"
    " padding: 3px 8px; }"
    "QPushButton:hover { border-color: #B8B8B8; }"
    "QPushButton:checked { color: white; background: %1; border-color: %1; }"
    "QPushButton:disabled { color: #A8A8A8; }";

QPushButton* MakeButton(QWidget* parent, const QString& name, int minimumWidth) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setMinimumWidth(minimumWidth);
  button->setProperty("skinClass", QStringLiteral("ButtonUI"));
  return button;
}

QLabel* MakeEllipsis(QWidget* parent) {
  auto* label = new QLabel(QStringLiteral("..."), parent);
  label->setMinimumWidth(16);
  label->setAlignment(Qt::AlignCenter);
  label->hide();
  return label;
}

}  // namespace

CPaginationUI::CPaginationUI(QWidget* parent) : QWidget(parent) {
  setProperty("skinClass", QStringLiteral("PaginationUI"));
  setStyleSheet(QString::fromLatin1(kPageStyle).arg(CSkinTheme::Current().Accent().name()));
  group_.setObjectName(QStringLiteral("PAGINATION"));
  group_.setExclusive(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addStretch(1);
  prev_ = MakeButton(this, QStringLiteral("Prev"), 30);
  prev_->setText(QStringLiteral("Prev"));
  row->addWidget(prev_);
  firstEllipsis_ = MakeEllipsis(this);
  secondEllipsis_ = MakeEllipsis(this);
  // The ellipses go in just before options 2 and 9, which gives two head options, seven middle
  // ones and two tail ones.
  for (int i = 0; i < kPageOptions; ++i) {
    if (i == kHeadOptions) row->addWidget(firstEllipsis_);
    if (i == kHeadOptions + kMiddleOptions) row->addWidget(secondEllipsis_);
    QPushButton* option = MakeButton(this, QStringLiteral("Page%1").arg(i), 32);
    option->setCheckable(true);
    option->setProperty("skinClass", QStringLiteral("OptionUI"));
    option->hide();
    group_.addButton(option);
    options_[i] = option;
    row->addWidget(option);
    // The page is read at the time of the click, because Relayout gives the same button different
    // pages.
    connect(option, &QPushButton::clicked, this, [this, option] { GoTo(option->property("tag").toInt()); });
  }
  next_ = MakeButton(this, QStringLiteral("Next"), 30);
  next_->setText(QStringLiteral("Next"));
  row->addWidget(next_);
  row->addStretch(1);
  connect(prev_, &QPushButton::clicked, this, [this] { GoTo(qMax(1, currentPage_ - 1)); });
  connect(next_, &QPushButton::clicked, this, [this] { GoTo(qMin(pageCount_, currentPage_ + 1)); });
  Relayout();
}

// The current page is 0 exactly when there are no pages. Going from 10 pages to 5 while on page 8
// moves to page 5, and the first count set after 0 moves to page 1.
void CPaginationUI::SetPageCount(int pageCount) {
  pageCount_ = qMax(0, pageCount);
  currentPage_ = pageCount_ == 0 ? 0 : qBound(1, currentPage_, pageCount_);
  Relayout();
}

void CPaginationUI::SetCurrentPage(int page) {
  if (pageCount_ == 0) return;
  currentPage_ = qBound(1, page, pageCount_);
  Relayout();
}

void CPaginationUI::SetPageName(const QString& name) {
  pageName_ = name;
  Relayout();
}

// The page is stored before the signal, so a handler can read CurrentPage. The layout follows the
// signal and thus takes in whatever the handler changed. Clicking the current page's option sends
// the signal too.
void CPaginationUI::GoTo(int page) {
  currentPage_ = page;
  emit notified(QStringLiteral("updatepage"), currentPage_);
  Relayout();
}

void CPaginationUI::Relayout() {
  const std::optional<PageLayout> layout = LayoutPages(pageCount_, currentPage_);
  // Without a layout the buttons keep their former state.
  if (!layout) return;
  prev_->setEnabled(layout->prevEnabled);
  next_->setEnabled(layout->nextEnabled);
  firstEllipsis_->setVisible(layout->firstEllipsis);
  secondEllipsis_->setVisible(layout->secondEllipsis);
  for (int i = 0; i < kPageOptions; ++i) {
    const int page = layout->pages[i];
    options_[i]->setVisible(page > 0);
    options_[i]->setText(page > 0 ? QString::number(page) : QString());
    options_[i]->setProperty("tag", page);
    // The group is exclusive, so setChecked(false) does not release the ticked option; ticking the
    // current page's option does.
    options_[i]->setChecked(page > 0 && page == currentPage_);
    options_[i]->setAccessibleName(pageName_ + QLatin1Char(' ') + QString::number(page));
  }
}

QStringList CPaginationUI::VisibleItems() const {
  QStringList items;
  for (int i = 0; i < kPageOptions; ++i) {
    // isHidden tells whether the item itself was hidden, so the list is right even while the
    // window is not on screen.
    if (i == kHeadOptions && !firstEllipsis_->isHidden()) items << QStringLiteral("...");
    if (i == kHeadOptions + kMiddleOptions && !secondEllipsis_->isHidden()) items << QStringLiteral("...");
    if (!options_[i]->isHidden()) items << options_[i]->text();
  }
  return items;
}

}  // namespace zelvo::ui
