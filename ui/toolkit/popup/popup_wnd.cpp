/*
 * Runs a skinned window as a modal pop-up and turns the ways of closing it into one close code.
 * Create must come first, as it loads the controls and fixes the size; ShowModal then shows the
 * window and waits in a nested event loop. Button clicks reach Notify, which calls Close to store
 * the code, hide the window and end the loop.
 */
#include "ui/toolkit/popup/popup_wnd.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "ui/toolkit/window/screen_fit.h"

namespace zelvo::ui {

CPopUpWnd::CPopUpWnd(const QString& skinFile) : CSkinWindow(nullptr, Qt::Dialog), skinFile_(skinFile) {
  setObjectName(QStringLiteral("UIPopUpWnd"));
}

bool CPopUpWnd::Create(QWidget* owner, int width, int height) {
  owner_ = owner;
  if (owner != nullptr) {
    // Owned, not a child: the pop-up stays a window of its own above its owner.
    setParent(owner->window(), windowFlags());
  }
  const bool loaded = LoadSkin(skinFile_);
  setWindowTitle(QString());
  // The skin's minimum wins in each direction: 400 x 160 asked for with a minimum of 420 x 150
  // gives 420 x 160. Centring follows because it needs the final size.
  const QSize size = QSize(width, height).expandedTo(minimumSize());
  setFixedSize(size);
  CentreOverOwner();
  return loaded;
}

void CPopUpWnd::CentreOverOwner() {
  QRect area;
  if (owner_ != nullptr) area = owner_->window()->frameGeometry();
  else if (const QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
  // With the owner's centre at (600, 400), a pop-up of 400 x 160 has its corner put at (400, 320).
  if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
  KeepOnScreen(this);  // an owner near the screen's edge does not push the pop-up off it
}

int CPopUpWnd::ShowModal() {
  QPointer<CPopUpWnd> self(this);
  QEventLoop loop;
  loop_ = &loop;
  closeCode_ = 0;
  closing_ = false;
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  // Showing the window may already have led to Close. Its quit() has no effect on a loop that is
  // not running yet, so starting the loop then would wait with nothing left to end it.
  if (!closing_) loop.exec(QEventLoop::DialogExec);
  const int code = closeCode_;
  if (self) loop_ = nullptr;
  return code;
}

void CPopUpWnd::Close(int code) {
  // The first close decides the code; later calls are ignored until ShowModal resets the flag.
  if (closing_) return;
  closing_ = true;
  closeCode_ = code;
  hide();
  if (loop_ != nullptr) loop_->quit();
  if (testAttribute(Qt::WA_DeleteOnClose)) deleteLater();
}

void CPopUpWnd::Notify(const TNotifyUI& message) {
  if (message.type == QLatin1String("windowinit")) {
    // Focus is set before InitWindow so that a derived window can move it.
    if (auto* ok = FindControl(QStringLiteral("okbtn"))) ok->setFocus();
    InitWindow();
  } else if (message.type == QLatin1String("click")) {
    if (message.sender == QLatin1String("closebtn") || message.sender == QLatin1String("cancelbtn")) Close(kCloseCancel);
    else if (message.sender == QLatin1String("okbtn")) Close(kCloseOk);
  }
}

// Escape acts as the close button; Enter as the focused button, else "okbtn".
void CPopUpWnd::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (auto* close = FindControl<QAbstractButton>(QStringLiteral("closebtn")); close && close->isEnabled()) close->click();
    else Close(kCloseCancel);
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Focus decides here, not a button's default flag, so a box that wants Enter to cancel must
    // focus its cancel button.
    auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
    auto* button = focused ? focused : FindControl<QAbstractButton>(QStringLiteral("okbtn"));
    if (button != nullptr && button->isEnabled()) button->click();
    return;
  }
  CSkinWindow::keyPressEvent(event);
}

// A close asked for by the desktop (Alt+F4) counts as the close button.
void CPopUpWnd::closeEvent(QCloseEvent* event) {
  // A request that did not come through Close is refused first, then sent the way of a click so
  // that a close code gets stored.
  if (!closing_) {
    event->ignore();
    if (auto* close = FindControl<QAbstractButton>(QStringLiteral("closebtn")); close && close->isEnabled()) close->click();
    else Close(kCloseCancel);
    return;
  }
  CSkinWindow::closeEvent(event);
}

}  // namespace zelvo::ui
