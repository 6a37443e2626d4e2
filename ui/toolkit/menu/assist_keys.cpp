/*
 * Opens the assist menu from the keyboard through two shortcuts and an application-wide event
 * filter. F10 and a lone tap of Alt both end in OpenFromKeyboard, while the help key runs its
 * command without opening the menu. The filter carries one flag from event to event: pressing Alt
 * sets it, another key or a mouse press clears it, and releasing Alt reads it.
 */
#include "ui/toolkit/menu/assist_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>

namespace zelvo::ui {

CAssistKeys::CAssistKeys(QWidget* window, QAbstractButton* button, std::function<AssistMenuSetup()> setup)
    : QObject(window), window_(window), button_(button), setup_(std::move(setup)) {
  if (button_ != nullptr) button_->setFocusPolicy(Qt::StrongFocus);
  auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), window);
  connect(menuKey, &QShortcut::activated, this, [this] { OpenFromKeyboard(); });
  auto* helpKey = new QShortcut(QKeySequence(QKeySequence::HelpContents), window);
  connect(helpKey, &QShortcut::activated, this, [this] {
    if (setup_) RunAssistCommand(QStringLiteral("item_help"), setup_(), window_);
  });
  // Key events go to the focused child widget, so a filter on the window alone would miss them;
  // InWindow narrows the wider catch again.
  qApp->installEventFilter(this);
}

QMenu* CAssistKeys::OpenFromKeyboard() {
  if (button_ == nullptr || !setup_ || !button_->isVisible()) return nullptr;
  QMenu* menu = OpenAssistMenu(button_, setup_());
  const QList<QAction*> entries = menu->actions();
  if (!entries.isEmpty()) menu->setActiveAction(entries.first());
  return menu;
}

bool CAssistKeys::InWindow(QObject* watched) const {
  auto* widget = qobject_cast<QWidget*>(watched);
  return widget != nullptr && widget->window() == window_ && QApplication::activeModalWidget() == nullptr;
}

// Alt pressed and let go with nothing in between opens the menu, as in
// other programs' menu bars; Alt as part of a chord does not.
bool CAssistKeys::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      if (!InWindow(watched)) break;
      const auto* key = static_cast<QKeyEvent*>(event);
      // Ctrl held before Alt leaves its bit after the mask and gives false, as does an auto-repeat
      // from holding Alt down.
      altAlone_ = key->key() == Qt::Key_Alt && (key->modifiers() & ~Qt::AltModifier) == 0 && !key->isAutoRepeat();
      break;
    }
    case QEvent::KeyRelease: {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() != Qt::Key_Alt || key->isAutoRepeat() || !InWindow(watched)) break;
      const bool open = altAlone_;
      altAlone_ = false;
      if (open) {
        OpenFromKeyboard();
        return true;
      }
      break;
    }
    case QEvent::MouseButtonPress:
    // A key used up by a shortcut never arrives as a KeyPress, so its ShortcutOverride has to
    // clear the flag.
    case QEvent::ShortcutOverride:
      if (event->type() == QEvent::MouseButtonPress ||
          static_cast<QKeyEvent*>(event)->key() != Qt::Key_Alt)
        altAlone_ = false;
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zelvo::ui
