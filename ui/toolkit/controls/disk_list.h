#pragma once
// The list of media: disk nodes with their volume rows, and the image group.
#include "ui/toolkit/controls/list_ex.h"

namespace zelvo::ui {

class CDiskListUI : public CListExUI {
  Q_OBJECT

 public:
  explicit CDiskListUI(QWidget* parent = nullptr);
};

}  // namespace zelvo::ui
