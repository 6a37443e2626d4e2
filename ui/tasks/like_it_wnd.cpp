#include "ui/tasks/like_it_wnd.h"

#include <QLabel>
#include <QLayout>

namespace zelvo::ui {

CLikeItWnd::CLikeItWnd(TextSource texts)
    : CPopUpWnd(QStringLiteral("LikeItWnd.xml")), texts_(std::move(texts)) {
  setObjectName(QStringLiteral("LikeItWnd"));
}

void CLikeItWnd::InitWindow() {
  if (texts_) ApplySectionTexts(texts_("LikeItWnd"));
  // The window title stays empty, as on every pop-up: screen readers take
  // the title line and the three lines as the window's name and description.
  QString description;
  for (const char* name : {"line1", "line2", "line3"})
    if (auto* line = FindControl<QLabel>(QString::fromLatin1(name)))
      description += (description.isEmpty() ? QString() : QStringLiteral("\n")) + line->text();
  if (auto* title = FindControl<QLabel>(QStringLiteral("title"))) setAccessibleName(title->text());
  setAccessibleDescription(description);
  // Longer lines of a language grow the window rather than being cut.
  layout()->activate();
  if (const int needed = layout()->totalHeightForWidth(width()); needed > height()) {
    setFixedHeight(needed);
    CentreOverOwner();
  }
}

int ShowLikeItWindow(QWidget* owner, const TextSource& texts) {
  CLikeItWnd window(texts);
  window.Create(owner, kLikeItWndWidth, kLikeItWndHeight);
  return window.ShowModal();
}

}  // namespace zelvo::ui
