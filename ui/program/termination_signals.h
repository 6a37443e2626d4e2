// SIGTERM, SIGINT and SIGHUP (log-out, Ctrl+C) end the event loop, so that
// the program shuts down in its normal order instead of dying on the spot.
#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace zelvo {

class CTerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit CTerminationSignals(QObject* parent = nullptr);
  ~CTerminationSignals() override;

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zelvo
