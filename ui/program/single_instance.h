// One running copy per user: the first copy holds a lock file in the user's
// runtime folder and listens on a local socket beside it; a later copy finds
// the lock taken and asks the first, over the socket, to show its window
// (and to add the image file it was started with).
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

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
  // As a later copy: asks the running one to show its window, with `image`
  // (an absolute path; empty for none) added to it and selected.
  Answer AskToShow(int timeoutMs = 3000, const QString& image = {}) const;
  // The window shown when a later copy asks; none while the window is not made yet.
  void SetWindow(QWidget* window) { window_ = window; }
  // What the first copy does with an image a later copy was started with,
  // before its window shows: called only for an absolute path to a file.
  void SetImageHandler(std::function<void(const QString& image)> handler) { openImage_ = std::move(handler); }

  // $XDG_RUNTIME_DIR, or a private folder in /tmp when it is not set.
  static QString DefaultRuntimeFolder();

 private:
  void OnConnection();

  QString lockPath_;
  QString socketPath_;
  int lockFd_ = -1;
  QLocalServer server_;
  QPointer<QWidget> window_;
  std::function<void(const QString&)> openImage_;
};

}  // namespace zelvo
