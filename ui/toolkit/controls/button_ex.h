#pragma once
// A push button that tells its window when the pointer enters ("onhot",
// only while enabled) and leaves ("offhot").
#include <QPushButton>
#include <QVariant>

namespace zelvo::ui {

class CButtonExUI : public QPushButton {
  Q_OBJECT

 public:
  explicit CButtonExUI(QWidget* parent = nullptr);

 signals:
  void notified(const QString& type, const QVariant& wParam);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
};

}  // namespace zelvo::ui
