// Block devices coming and going, as the kernel announces them (the
// "kernel" source of a libudev monitor, which needs no udev daemon). A
// device whose medium changes counts as arriving when it now has sectors
// and as removed when it has none.
#pragma once

#include <QObject>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace zelvo::ui {

class CDeviceMonitor : public QObject {
  Q_OBJECT

 public:
  explicit CDeviceMonitor(QObject* parent = nullptr);
  ~CDeviceMonitor() override;
  bool Active() const { return monitor_ != nullptr; }

 signals:
  void deviceArrived();
  void deviceRemoved();

 private:
  void Drain();

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zelvo::ui
