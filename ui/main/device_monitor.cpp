/*
 * Turns the kernel's block device events into two Qt signals. The constructor opens a netlink
 * monitor and puts a socket notifier on its descriptor; the event loop of the object's thread then
 * calls Drain, which empties the queue and emits deviceArrived or deviceRemoved. If a setup step
 * fails, monitor_ stays null, no notifier is made and Active() reports false.
 */
#include "ui/main/device_monitor.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>

namespace zelvo::ui {

CDeviceMonitor::CDeviceMonitor(QObject* parent) : QObject(parent) {
  udev_ = udev_new();
  if (udev_ == nullptr) return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "kernel");
  if (monitor_ == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return;
  }
  notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &CDeviceMonitor::Drain);
}

CDeviceMonitor::~CDeviceMonitor() {
  // The notifier goes first, because releasing the monitor closes the descriptor it watches. Left
  // to QObject's child cleanup, it would be deleted only after this body.
  delete notifier_;
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

void CDeviceMonitor::Drain() {
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    const char* action = udev_device_get_action(device);
    if (action != nullptr && std::strcmp(action, "add") == 0) {
      emit deviceArrived();
    } else if (action != nullptr && std::strcmp(action, "remove") == 0) {
      emit deviceRemoved();
    } else if (action != nullptr && std::strcmp(action, "change") == 0) {
      // A card put into (or taken out of) a reader, a loop device attached
      // or detached: the device stays, its medium comes or goes.
      const char* size = udev_device_get_sysattr_value(device, "size");
      if (size != nullptr && std::strcmp(size, "0") != 0) emit deviceArrived();
      else emit deviceRemoved();
    }
    udev_device_unref(device);
  }
}

}  // namespace zelvo::ui
