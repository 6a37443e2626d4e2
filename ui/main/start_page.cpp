#include "ui/main/start_page.h"

#include <QLabel>

namespace zelvo::ui {

CStartPage::CStartPage(CSkinWindow& window)
    : CWizardPage(window), info_(Bind<QLabel>("StartInfo")), start_(Bind("BtnStart")) {}

void CStartPage::ApplyTexts() {
  if (info_ != nullptr) info_->setText(MessageText("MSG0101"));
}

void CStartPage::Enter() {
  if (start_ != nullptr) start_->setFocus();
}

}  // namespace zelvo::ui
