#pragma once
// The page selector: Prev, page options, ellipses and Next. Every page
// change sends "updatepage"; the page is read from CurrentPage. The
// window's language section names "Prev" and "Next", and gives the word
// before each option's number for screen readers as "Pagination.pageName".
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
  Q_PROPERTY(QString pageName READ PageName WRITE SetPageName)

 public:
  explicit CPaginationUI(QWidget* parent = nullptr);

  int PageCount() const { return pageCount_; }
  int CurrentPage() const { return currentPage_; }
  // A new page count; the current page moves into 1 … count.
  void SetPageCount(int pageCount);
  void SetCurrentPage(int page);
  // "Page" in "Page 3", each option's accessible name.
  QString PageName() const { return pageName_; }
  void SetPageName(const QString& name);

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
  QString pageName_ = QStringLiteral("Page");
  QPushButton* prev_;
  QPushButton* next_;
  std::array<QPushButton*, kPageOptions> options_{};
  QLabel* firstEllipsis_;
  QLabel* secondEllipsis_;
  QButtonGroup group_;
};

}  // namespace zelvo::ui
