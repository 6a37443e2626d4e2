// One running copy per user: the first copy holds a lock file in the user's
// runtime folder and listens on a local socket beside it; a later copy finds
// the lock taken and asks the first, over the socket, to show its window.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace zelvo {

class CSingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Answer { Shown, NoWindow, NoAnswer };

  explicit CSingleInstance(QString runtimeFolder = DefaultRuntimeFolder(), QObject* parent = nullptr);
  ~CSingleInstance() override;

  // True when no other copy runs: the lock is then held for the life of this
  // object and the socket listens.
  bool Acquire();
  // As a later copy: asks the running one to show its window.
  Answer AskToShow(int timeoutMs = 3000) const;
  // The window shown when a later copy asks; none while the window is not made yet.
  void SetWindow(QWidget* window) { window_ = window; }

  // $XDG_RUNTIME_DIR, or a private folder in /tmp when it is not set.
  static QString DefaultRuntimeFolder();

 private:
  void OnConnection();

  QString lockPath_;
  QString socketPath_;
  int lockFd_ = -1;
  QLocalServer server_;
  QPointer<QWidget> window_;
};

}  // namespace zelvo
