#pragma once
// A notification from a control of a skinned window: which control (by its
// name in the layout) and what happened ("click", "selectchanged",
// "itemselect", "windowinit", "timer", …).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

namespace zelvo::ui {

struct TNotifyUI {
  QString sender;             // control name; empty for the window itself
  QString type;               // event name
  QPointer<QObject> control;  // the control, when there is one
  QVariant wParam;            // event detail (timer id, page, row, …)
};

// Controls of their own kind announce their events through a signal of this
// signature; a skinned window forwards them as notifications.
#define ZELVO_NOTIFY_SIGNAL "notified(QString,QVariant)"

}  // namespace zelvo::ui
