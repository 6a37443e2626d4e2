#include "ui/program/main_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/program/texts.h"

namespace zelvo {

CMainWnd::CMainWnd(QWidget* parent) : QMainWindow(parent), productName_(new QLabel(this)) {
  setWindowTitle(QString::fromLatin1(kProductName));
  setObjectName(QStringLiteral("FileRecoveryWnd"));
  productName_->setObjectName(QStringLiteral("LblProductName"));
  productName_->setAlignment(Qt::AlignCenter);
  QFont heading = productName_->font();
  heading.setPointSizeF(heading.pointSizeF() * 1.6);
  productName_->setFont(heading);
  setCentralWidget(productName_);
  resize(800, 500);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  ApplyTexts();
}

void CMainWnd::ApplyTexts() {
  const QString name = LocalText("MSG1209");
  productName_->setText(name.isEmpty() ? QString::fromLatin1(kProductName) : name);
  productName_->setAccessibleName(productName_->text());
}

}  // namespace zelvo
