#pragma once
// A frameless window whose controls come from a layout of the skin. It
// draws its rounded frame and caption band, can be dragged by the band and
// sized by its border, and hands its controls' events to Notify as
// (control name, event name).
#include <QHash>
#include <QWidget>

#include "ui/toolkit/window/caption_hit.h"
#include "ui/toolkit/window/notify.h"
#include "ui/toolkit/window/section_texts.h"

namespace zelvo::ui {

class CWndShadow;

class CSkinWindow : public QWidget {
  Q_OBJECT

 public:
  explicit CSkinWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);
  ~CSkinWindow() override;

  // Builds the window from a layout of the skin ("MessageBox_Error.xml").
  // The layout's top widget gives the design size, the minimum size and the
  // properties "caption" (band height), "roundCorner" and "sizeBox".
  bool LoadSkin(const QString& layoutName);

  QWidget* FindControl(const QString& name) const;
  template <class T>
  T* FindControl(const QString& name) const {
    return qobject_cast<T*>(FindControl(name));
  }

  void ApplySectionTexts(const SectionTexts& section);

  void SetTimer(int id, int milliseconds);
  void KillTimer(int id);
  bool TimerPending(int id) const;

  // Drop shadow of the given size and colour around the window.
  void AttachShadow(int size, QColor color);
  CWndShadow* Shadow() const { return shadow_; }

  HitArea HitTest(QPoint point) const;
  const CaptionRule& Caption() const { return caption_; }
  int CornerRadius() const { return radius_; }

  // Delivers a notification to Notify (and to listeners of `notified`).
  void SendNotify(const TNotifyUI& message);

  // The window as it shows on screen, shadow included.
  QImage Snapshot();

 signals:
  void notifiedUI(const zelvo::ui::TNotifyUI& message);

 protected:
  virtual void Notify(const TNotifyUI& message);

  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private slots:
  void RelayNotify(const QString& type, const QVariant& wParam);

 private:
  void ConnectControls(QWidget* form);
  void UpdateShape();

  QWidget* form_ = nullptr;
  CaptionRule caption_;
  int radius_ = 0;
  bool initialised_ = false;
  bool translucent_ = false;
  CWndShadow* shadow_ = nullptr;
  QHash<int, int> timers_;  // Qt timer id → window timer id
  QPoint dragOffset_;
  bool dragging_ = false;
};

}  // namespace zelvo::ui
