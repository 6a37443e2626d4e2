// The wizard's first page: what the program does, and the Start button.
#pragma once

#include "ui/main/wizard_page.h"

class QLabel;

namespace zelvo::ui {

class CStartPage : public CWizardPage {
 public:
  explicit CStartPage(CSkinWindow& window);

  void ApplyTexts() override;
  // Puts the focus on its button.
  void Enter();

 private:
  QLabel* info_ = nullptr;
  QWidget* start_ = nullptr;
};

}  // namespace zelvo::ui
