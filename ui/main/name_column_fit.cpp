#include "ui/main/name_column_fit.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>

namespace zelvo::ui {
namespace {

class CNameColumnFitter : public QObject {
 public:
  CNameColumnFitter(QTreeView* view, int minimumWidth, int yieldingColumn, int optionalColumn)
      : QObject(view), view_(view), minimum_(minimumWidth), yielding_(yieldingColumn), optional_(optionalColumn) {
    if (yielding_ > 0) preferredYield_ = view->header()->sectionSize(yielding_);
    view->viewport()->installEventFilter(this);
    connect(view->header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
      if (fitting_ || section == 0) return;
      if (section == yielding_) preferredYield_ = size;  // the user's choice
      Fit();
    });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) Fit();
    return QObject::eventFilter(watched, event);
  }

 private:
  void Fit() {
    QHeaderView* header = view_->header();
    fitting_ = true;
    if (optional_ > 0 && optional_ < header->count()) {
      // Shown while the name keeps its minimum beside it, hidden otherwise.
      header->setSectionHidden(optional_, false);
      if (NameRoom() < minimum_) header->setSectionHidden(optional_, true);
    }
    const int yield = Yield();
    const int name = std::max(std::min(minimum_, kNameColumnFloorWidth), Spare() - yield);
    if (Yields() && header->sectionSize(yielding_) != yield) header->resizeSection(yielding_, yield);
    if (header->sectionSize(0) != name) header->resizeSection(0, name);
    fitting_ = false;
  }

  bool Yields() const {
    const QHeaderView* header = view_->header();
    return yielding_ > 0 && yielding_ < header->count() && !header->isSectionHidden(yielding_);
  }

  // The list's width less every column but the name and the yielding one.
  int Spare() const {
    const QHeaderView* header = view_->header();
    int fixed = 0;
    for (int i = 1; i < header->count(); ++i)
      if (!header->isSectionHidden(i) && (i != yielding_ || !Yields())) fixed += header->sectionSize(i);
    return view_->viewport()->width() - fixed;
  }

  // The yielding column's width: its preferred one while the name keeps its
  // minimum, down to its own minimum otherwise.
  int Yield() const {
    if (!Yields()) return 0;
    return std::clamp(Spare() - minimum_, std::min(kYieldingColumnMinWidth, preferredYield_), preferredYield_);
  }

  int NameRoom() const { return Spare() - Yield(); }

  QTreeView* view_;
  int minimum_;
  int yielding_;
  int optional_;
  int preferredYield_ = 0;
  bool fitting_ = false;
};

}  // namespace

void FitNameColumn(QTreeView* view, int minimumWidth, int yieldingColumn, int optionalColumn) {
  if (view != nullptr) new CNameColumnFitter(view, minimumWidth, yieldingColumn, optionalColumn);
}

}  // namespace zelvo::ui
