// The wizard's first page: the two ways to start (recover files, image a
// disk) with a line that says what the one under the pointer or the focus
// does, the Start button and the like-it pop-up.
#pragma once

#include "ui/main/wizard_page.h"

class QLabel;

namespace zelvo::ui {

class CStartPage : public CWizardPage {
 public:
  explicit CStartPage(CSkinWindow& window);

  bool OnNotify(const TNotifyUI& message) override;
  void ApplyTexts() override;
  // Puts the focus on its button.
  void Enter();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // "TxtMainInfo" tells what the mode button `name` does.
  void DescribeMode(const QString& name);

  QLabel* info_ = nullptr;
  QWidget* start_ = nullptr;
  QWidget* recoverMode_ = nullptr;
  QWidget* imageMode_ = nullptr;
  QString described_ = QStringLiteral("BtnRecoverMode");
};

}  // namespace zelvo::ui
