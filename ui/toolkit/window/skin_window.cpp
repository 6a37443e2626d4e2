/*
 * Builds a frameless window around a loaded form and does the work of the missing system frame:
 * painting, moving, sizing and shadow. LoadSkin reads the caption band, border and radius from the
 * form, and hit testing, painting and masking then rely on those values. Control signals, timers
 * and the first show all end in SendNotify, which calls the virtual Notify and then emits
 * notifiedUI. CompositingActive is asked once, in the constructor, and decides between translucent
 * corners and a mask.
 */
#include "ui/toolkit/window/skin_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/toolkit/skin/layout_loader.h"
#include "ui/toolkit/window/compositing.h"
#include "ui/toolkit/window/wnd_shadow.h"

namespace zelvo::ui {
namespace {

// Client and Caption give no edges; mousePressEvent handles both without calling this.
Qt::Edges EdgesOf(HitArea area) {
  switch (area) {
    case HitArea::Left: return Qt::LeftEdge;
    case HitArea::Right: return Qt::RightEdge;
    case HitArea::Top: return Qt::TopEdge;
    case HitArea::Bottom: return Qt::BottomEdge;
    case HitArea::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case HitArea::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case HitArea::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case HitArea::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
  }
}

Qt::CursorShape CursorOf(HitArea area) {
  switch (area) {
    case HitArea::Left:
    case HitArea::Right: return Qt::SizeHorCursor;
    case HitArea::Top:
    case HitArea::Bottom: return Qt::SizeVerCursor;
    case HitArea::TopLeft:
    case HitArea::BottomRight: return Qt::SizeFDiagCursor;
    case HitArea::TopRight:
    case HitArea::BottomLeft: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
  }
}

// Share 0 gives a and share 1 gives b: channels 200 and 100 at 0.22 mix to 178. Alpha is dropped,
// so the result is opaque.
QColor Mix(QColor a, QColor b, double share) {
  return QColor::fromRgbF(a.redF() * (1 - share) + b.redF() * share, a.greenF() * (1 - share) + b.greenF() * share,
                          a.blueF() * (1 - share) + b.blueF() * share);
}

}  // namespace

CSkinWindow::CSkinWindow(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::FramelessWindowHint) {
  translucent_ = CompositingActive();
  // Has to be set before the native window is created, hence in the constructor.
  setAttribute(Qt::WA_TranslucentBackground, translucent_);
  setMouseTracking(true);
}

CSkinWindow::~CSkinWindow() = default;

bool CSkinWindow::LoadSkin(const QString& layoutName) {
  // Loaded before the old form is deleted, so a failed load leaves the window as it was.
  QWidget* form = LoadLayout(layoutName, this);
  if (form == nullptr) return false;
  delete form_;
  // A widget holds one layout at a time; the new box would not be installed while the old one
  // exists.
  delete layout();
  form_ = form;
  form->setAttribute(Qt::WA_TranslucentBackground);
  form->setAutoFillBackground(false);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  box->addWidget(form);

  caption_.captionInsets = QMargins(0, 0, 0, form->property("caption").toInt());
  caption_.sizeBorder = form->property("sizeBox").toInt();
  radius_ = form->property("roundCorner").toInt();
  if (!form->windowTitle().isEmpty()) setWindowTitle(form->windowTitle());
  setMinimumSize(form->minimumSize());
  // The window has taken over the minimum. Left on the form, it would stop the form from following
  // a window that is later made smaller.
  form->setMinimumSize(0, 0);
  resize(form->size().expandedTo(minimumSize()));
  // A missing "sizeBox" property reads as 0 and so also makes the window fixed in size.
  if (caption_.sizeBorder <= 0) setFixedSize(size());
  ConnectControls(form);
  // A hidden window gets its resize event only when shown, so the mask is brought up to date here.
  UpdateShape();
  return true;
}

QWidget* CSkinWindow::FindControl(const QString& name) const {
  return name.isEmpty() ? nullptr : findChild<QWidget*>(name);
}

void CSkinWindow::ApplySectionTexts(const SectionTexts& section) { zelvo::ui::ApplySectionTexts(this, section); }

namespace {

bool SendsOwnNotifications(const QObject* control) {
  // The signal is looked up by its normalised signature at run time, so a control needs no common
  // base class, only a signal of that form.
  return control->metaObject()->indexOfSignal(ZELVO_NOTIFY_SIGNAL) >= 0;
}

// Parts of a control of the program's own kind (the page buttons of a
// pagination, …) report through that control, not on their own.
bool InsideOwnControl(const QWidget* control, const QWidget* form) {
  for (const QWidget* parent = control->parentWidget(); parent != nullptr && parent != form;
       parent = parent->parentWidget())
    if (SendsOwnNotifications(parent)) return true;
  return false;
}

}  // namespace

void CSkinWindow::ConnectControls(QWidget* form) {
  for (QWidget* control : form->findChildren<QWidget*>()) {
    if (InsideOwnControl(control, form)) continue;
    // The string form of connect is needed because the control's class, and so its signal's
    // address, is not known here.
    if (SendsOwnNotifications(control))
      connect(control, SIGNAL(notified(QString, QVariant)), this, SLOT(RelayNotify(QString, QVariant)));
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      connect(button, &QAbstractButton::clicked, this, [this, button] {
        SendNotify({button->objectName(), QStringLiteral("click"), button, {}});
      });
      // toggled also fires when code changes the state or an exclusive group unchecks the button,
      // which clicked does not. On a user's click "selectchanged" comes before "click".
      if (button->isCheckable())
        connect(button, &QAbstractButton::toggled, this, [this, button](bool on) {
          SendNotify({button->objectName(), QStringLiteral("selectchanged"), button, on});
        });
    }
    auto* tree = qobject_cast<QTreeView*>(control);
    auto* table = qobject_cast<QTableView*>(control);
    QHeaderView* header = tree ? tree->header() : table ? table->horizontalHeader() : nullptr;
    if (header != nullptr && !SendsOwnNotifications(control))
      connect(header, &QHeaderView::sectionClicked, this, [this, control](int section) {
        SendNotify({control->objectName(), QStringLiteral("headerclick"), control, section});
      });
  }
}

void CSkinWindow::RelayNotify(const QString& type, const QVariant& wParam) {
  // sender() is valid only while a signal is being delivered; a direct call would send an empty
  // name and no control.
  QObject* control = sender();
  SendNotify({control ? control->objectName() : QString(), type, control, wParam});
}

void CSkinWindow::SendNotify(const TNotifyUI& message) {
  // The signal is emitted on this object after Notify returns, so an override must not delete the
  // window directly; deleteLater is the way.
  Notify(message);
  emit notifiedUI(message);
}

void CSkinWindow::Notify(const TNotifyUI&) {}

void CSkinWindow::SetTimer(int id, int milliseconds) {
  // Setting a pending id again restarts it, which keeps one Qt timer per window id. The timer
  // repeats until KillTimer.
  KillTimer(id);
  timers_.insert(startTimer(milliseconds), id);
}

void CSkinWindow::KillTimer(int id) {
  // The hash is keyed by Qt's id, so a window id has to be searched for among the values.
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it.value() == id) {
      killTimer(it.key());
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool CSkinWindow::TimerPending(int id) const {
  for (auto it = timers_.cbegin(); it != timers_.cend(); ++it)
    if (it.value() == id) return true;
  return false;
}

void CSkinWindow::timerEvent(QTimerEvent* event) {
  const auto it = timers_.constFind(event->timerId());
  if (it == timers_.constEnd()) return QWidget::timerEvent(event);
  // The id is copied into the message before the handler runs, so the handler may kill or restart
  // this timer.
  SendNotify({QString(), QStringLiteral("timer"), this, it.value()});
}

void CSkinWindow::AttachShadow(int size, QColor color) {
  // The shadow is made once; later calls change only size and colour. The corner radius is passed
  // on at creation, so LoadSkin comes first. The window owns the shadow after Create.
  if (shadow_ == nullptr) {
    shadow_ = new CWndShadow;
    shadow_->SetCornerRadius(radius_);
    shadow_->Create(this);
  }
  shadow_->SetSize(size);
  shadow_->SetColor(color);
  update();
}

HitArea CSkinWindow::HitTest(QPoint point) const { return CaptionHitTest(this, caption_, point); }

QImage CSkinWindow::Snapshot() {
  const QPixmap picture = grab();
  return shadow_ ? shadow_->Compose(picture) : picture.toImage();
}

void CSkinWindow::showEvent(QShowEvent* event) {
  if (!initialised_) {
    // Set before sending, so a handler that causes another show event does not get "windowinit"
    // twice.
    initialised_ = true;
    SendNotify({QString(), QStringLiteral("windowinit"), this, {}});
  }
  QWidget::showEvent(event);
}

void CSkinWindow::resizeEvent(QResizeEvent* event) {
  UpdateShape();
  QWidget::resizeEvent(event);
}

// Without see-through windows the rounded corners are cut with a mask.
void CSkinWindow::UpdateShape() {
  if (translucent_ || radius_ <= 0) return;
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), radius_, radius_);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void CSkinWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A one pixel pen is centred on its path, so half a pixel inset keeps it whole: at width 300 the
  // path runs from 0.5 to 299.5 and fills the outermost columns.
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QColor window = palette().color(QPalette::Window);
  const QColor edge = Mix(window, palette().color(QPalette::WindowText), 0.22);
  painter.setPen(QPen(edge, 1.0));
  painter.setBrush(window);
  painter.drawRoundedRect(frame, radius_, radius_);
  if (const int band = caption_.captionInsets.bottom(); band > 0) {
    // The caption band sits a shade away from the body, parted by a line.
    QPainterPath top;
    top.addRoundedRect(frame, radius_, radius_);
    QPainterPath cut;
    cut.addRect(QRectF(0, 0, width(), band));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Mix(window, palette().color(QPalette::Base), 0.55));
    // Intersecting with the frame keeps the band's upper corners rounded.
    painter.drawPath(top.intersected(cut));
    painter.setPen(QPen(Mix(window, palette().color(QPalette::WindowText), 0.12), 1.0));
    // For a band of 30 the line lies at 29.5 and fills the band's last pixel row.
    painter.drawLine(QPointF(1, band - 0.5), QPointF(width() - 1, band - 0.5));
    painter.setPen(QPen(edge, 1.0));
    painter.setBrush(Qt::NoBrush);
    // The band was filled over the upper part of the outline, so the outline is drawn again.
    painter.drawRoundedRect(frame, radius_, radius_);
  }
  // A maximised window has no edge to cast a shadow from.
  if (shadow_ != nullptr && shadow_->DrawnByParent() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
    shadow_->PaintInside(painter, QRectF(rect()));
}

void CSkinWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const HitArea area = HitTest(event->position().toPoint());
  QWindow* handle = windowHandle();
  if (area == HitArea::Caption) {
    // The window system moves the window if it can. Otherwise mouseMoveEvent does it with the grip
    // offset: a press at (510, 310) on a window at (500, 300) stores (10, 10).
    if (handle == nullptr || !handle->startSystemMove()) {
      dragging_ = true;
      dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    event->accept();
    return;
  }
  if (area != HitArea::Client && handle != nullptr) {
    handle->startSystemResize(EdgesOf(area));
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void CSkinWindow::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) {
    move(event->globalPosition().toPoint() - dragOffset_);
    return;
  }
  // The cursor changes only while no button is held. These hover moves arrive because the
  // constructor turns mouse tracking on.
  if (event->buttons() == Qt::NoButton) setCursor(CursorOf(HitTest(event->position().toPoint())));
  QWidget::mouseMoveEvent(event);
}

void CSkinWindow::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

// A double click on the caption of a sizable window maximises or restores it.
void CSkinWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (caption_.sizeBorder > 0 && HitTest(event->position().toPoint()) == HitArea::Caption) {
    isMaximized() ? showNormal() : showMaximized();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

}  // namespace zelvo::ui
