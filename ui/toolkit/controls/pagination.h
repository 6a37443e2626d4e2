#pragma once
// The page selector: Prev, page options, ellipses and Next. Every page
// change sends "updatepage"; the page is read from CurrentPage.
#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QVariant>
#include <QWidget>
#include <array>

#include "ui/toolkit/controls/page_layout.h"

namespace zelvo::ui {

class CPaginationUI : public QWidget {
  Q_OBJECT

 public:
  explicit CPaginationUI(QWidget* parent = nullptr);

  int PageCount() const { return pageCount_; }
  int CurrentPage() const { return currentPage_; }
  // A new page count; the current page moves into 1 … count.
  void SetPageCount(int pageCount);
  void SetCurrentPage(int page);

  // What the options show, for the window's own use and its tests.
  QStringList VisibleItems() const;
  QPushButton* PrevButton() const { return prev_; }
  QPushButton* NextButton() const { return next_; }
  QPushButton* Option(int index) const { return options_[index]; }

 signals:
  void notified(const QString& type, const QVariant& wParam);

 private:
  void Relayout();
  void GoTo(int page);
  int pageCount_ = 0;
  int currentPage_ = 0;
  QPushButton* prev_;
  QPushButton* next_;
  std::array<QPushButton*, kPageOptions> options_{};
  QLabel* firstEllipsis_;
  QLabel* secondEllipsis_;
  QButtonGroup group_;
};

}  // namespace zelvo::ui
