// Read-only access to a block device that the user may not open, granted by
// the system's storage service (UDisks2) once the authorisation service
// (polkit) agrees. Only block devices are ever opened this way.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace zelvo {

// Asks the storage service on the system bus (DBUS_SYSTEM_BUS_ADDRESS when
// set) for a read-only descriptor of the block device numbered `device`.
// The call may wait while the desktop asks the user. On success `fd` is a
// descriptor that passed CheckDeviceDescriptor and belongs to the caller.
// Errors: kErrorServiceNotActive (no service to ask), kErrorPrivilegeNotHeld
// (refused), kErrorBadDevice (what came back was not the device, read-only),
// kErrorAccessDenied (the service does not know the device or failed).
int32_t OpenBlockDeviceThroughService(dev_t device, int& fd);

// kSuccess when `fd` is the block device numbered `device` opened read-only,
// kErrorBadDevice otherwise.
int32_t CheckDeviceDescriptor(int fd, dev_t device);

}  // namespace zelvo
