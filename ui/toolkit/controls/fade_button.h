#pragma once
// A flat button whose hover background fades in and out.
#include <QPushButton>
#include <QVariantAnimation>

namespace zelvo::ui {

class CFadeButtonUI : public QPushButton {
  Q_OBJECT

 public:
  explicit CFadeButtonUI(QWidget* parent = nullptr);
  double HoverLevel() const { return level_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void FadeTo(double target);
  QVariantAnimation fade_;
  double level_ = 0.0;
};

}  // namespace zelvo::ui
