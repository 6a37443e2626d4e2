#pragma once
// Base of the program's pop-up windows: a skinned window owned by another,
// of a fixed size, centred over its owner and run modally. Its modal result
// is its close code: 1 for "okbtn", 2 for "closebtn" and "cancelbtn", or a
// code a derived window closes with.
#include <QEventLoop>
#include <QPointer>

#include "ui/toolkit/window/skin_window.h"

namespace zelvo::ui {

inline constexpr int kCloseOk = 1;
inline constexpr int kCloseCancel = 2;

class CPopUpWnd : public CSkinWindow {
  Q_OBJECT

 public:
  explicit CPopUpWnd(const QString& skinFile = {});

  void SetSkinFile(const QString& skinFile) { skinFile_ = skinFile; }
  const QString& SkinFile() const { return skinFile_; }
  QWidget* Owner() const { return owner_; }

  // Builds the window from its skin file at the given size, owned by
  // `owner` (or by none) and centred over it.
  bool Create(QWidget* owner, int width, int height);
  // Runs the window modally until it closes; returns the close code.
  int ShowModal();
  void Close(int code);
  int CloseCode() const { return closeCode_; }

 protected:
  // Called on "windowinit", before the window first shows.
  virtual void InitWindow() {}
  void Notify(const TNotifyUI& message) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 protected:
  void CentreOverOwner();

 private:
  QString skinFile_;
  QPointer<QWidget> owner_;
  QEventLoop* loop_ = nullptr;
  int closeCode_ = 0;
  bool closing_ = false;
};

}  // namespace zelvo::ui
