#include "ui/main/start_page.h"

#include <QEvent>
#include <QLabel>

#include "ui/tasks/like_it_wnd.h"
#include "ui/tasks/task_texts.h"

namespace zelvo::ui {
namespace {

const char* DescriptionKey(const QString& modeButton) {
  return modeButton == QLatin1String("BtnCreateImageMode") ? "MSG0102" : "MSG0101";
}

}  // namespace

CStartPage::CStartPage(CSkinWindow& window)
    : CWizardPage(window),
      info_(Bind<QLabel>("TxtMainInfo")),
      start_(Bind("BtnStart")),
      recoverMode_(Bind("BtnRecoverMode")),
      imageMode_(Bind("BtnCreateImageMode")) {
  // Keyboard users see the same line as the pointer's: on focus.
  for (QWidget* mode : {recoverMode_, imageMode_})
    if (mode != nullptr) mode->installEventFilter(this);
}

bool CStartPage::OnNotify(const TNotifyUI& message) {
  const QString& s = message.sender;
  const QString& t = message.type;
  if (t == QLatin1String("onhot") && (s == QLatin1String("BtnRecoverMode") || s == QLatin1String("BtnCreateImageMode"))) {
    DescribeMode(s);
    return true;
  }
  if (t == QLatin1String("click") && s == QLatin1String("BtnLikeIt")) {
    ShowLikeItWindow(&window_, LanguageTexts());
    return true;
  }
  return false;
}

bool CStartPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) DescribeMode(watched->objectName());
  return CWizardPage::eventFilter(watched, event);
}

void CStartPage::DescribeMode(const QString& name) {
  described_ = name;
  if (info_ != nullptr) info_->setText(MessageText(DescriptionKey(name)));
}

void CStartPage::ApplyTexts() {
  DescribeMode(described_);
  // Screen readers read what each way does with its name.
  for (QWidget* mode : {recoverMode_, imageMode_})
    if (mode != nullptr) mode->setAccessibleDescription(MessageText(DescriptionKey(mode->objectName())));
}

void CStartPage::Enter() {
  if (start_ != nullptr) start_->setFocus();
}

}  // namespace zelvo::ui
