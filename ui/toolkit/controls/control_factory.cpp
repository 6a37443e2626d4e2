/*
 * Turns a class name from a layout into a new widget: CreateSkinControl scans a fixed table from
 * the top and calls the creation function of the first row that matches.
 */
#include "ui/toolkit/controls/control_factory.h"

#include "ui/toolkit/controls/button_ex.h"
#include "ui/toolkit/controls/disk_list.h"
#include "ui/toolkit/controls/fade_button.h"
#include "ui/toolkit/controls/file_tree.h"
#include "ui/toolkit/controls/pagination.h"
#include "ui/toolkit/markup/markup_document.h"

namespace zelvo::ui {
namespace {

struct ControlKind {
  const char* className;
  const char* elementName;
  QWidget* (*create)(QWidget* parent);
};

// Gives each control type the same function signature, so that the table can hold plain function
// pointers.
template <class T>
QWidget* Make(QWidget* parent) {
  return new T(parent);
}

// A new control kind needs a row here. Names match whole and by case: "DiskList" and "CDiskListUI"
// work, "disklist" gives nullptr.
constexpr ControlKind kControlKinds[] = {
    {"CPaginationUI", "Pagination", Make<CPaginationUI>},
    {"CFileTreeUI", "FileTree", Make<CFileTreeUI>},
    {"CDiskListUI", "DiskList", Make<CDiskListUI>},
    {"CListExUI", "ListEx", Make<CListExUI>},
    {"CButtonExUI", "ButtonEx", Make<CButtonExUI>},
    {"CFadeButtonUI", "FadeButton", Make<CFadeButtonUI>},
    {"CMarkupLabel", "MarkupLabel", Make<CMarkupLabel>},
};

}  // namespace

QWidget* CreateSkinControl(const QString& className, QWidget* parent) {
  for (const ControlKind& kind : kControlKinds)
    if (className == QLatin1String(kind.className) || className == QLatin1String(kind.elementName))
      return kind.create(parent);
  return nullptr;
}

}  // namespace zelvo::ui
