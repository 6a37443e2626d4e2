/*
 * Keeps column 0 of a tree view at the width the other visible columns leave, working it out again
 * when the viewport or one of those columns is resized.
 */
#include "ui/main/name_column_fit.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>

namespace zelvo::ui {
namespace {

class CNameColumnFitter : public QObject {
 public:
  CNameColumnFitter(QTreeView* view, int minimumWidth) : QObject(view), view_(view), minimum_(minimumWidth) {
    view->viewport()->installEventFilter(this);
    connect(view->header(), &QHeaderView::sectionResized, this, [this](int section) {
      // Fit resizes column 0 itself, so reacting to that section would call Fit from within Fit.
      if (section != 0) Fit();
    });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) Fit();
    return QObject::eventFilter(watched, event);
  }

 private:
  void Fit() {
    QHeaderView* header = view_->header();
    int others = 0;
    for (int i = 1; i < header->count(); ++i)
      if (!header->isSectionHidden(i)) others += header->sectionSize(i);
    // With a viewport of 900, others of 630 and a minimum of 180, the width is 270; with a
    // viewport of 700 it is 180, not 70.
    const int width = std::max(minimum_, view_->viewport()->width() - others);
    if (header->sectionSize(0) != width) header->resizeSection(0, width);
  }

  QTreeView* view_;
  int minimum_;
};

}  // namespace

void FitNameColumn(QTreeView* view, int minimumWidth) {
  // The view is the fitter's parent and deletes it.
  if (view != nullptr) new CNameColumnFitter(view, minimumWidth);
}

}  // namespace zelvo::ui
