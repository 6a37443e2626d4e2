// Asks UDisks2 over sd-bus for a read-only descriptor of a block device: the
// block object is found by its device number among the service's managed
// objects, then Block.OpenDevice("r") is called (OpenForBackup on services
// too old to have it). The service checks with polkit, which may ask the
// user; the descriptor that comes back is checked before anyone reads it.
#include "storage/platform/udisks_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "storage/error_codes.h"

namespace zelvo {
namespace {

constexpr char kService[] = "org.freedesktop.UDisks2";
constexpr char kRootPath[] = "/org/freedesktop/UDisks2";
constexpr char kBlockInterface[] = "org.freedesktop.UDisks2.Block";
// The user may be reading the dialog or typing a password.
constexpr uint64_t kAnswerTimeoutUsec = 5ULL * 60 * 1000 * 1000;

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusHandle = std::unique_ptr<sd_bus, BusDeleter>;
using MessageHandle = std::unique_ptr<sd_bus_message, MessageDeleter>;

struct BusError {
  sd_bus_error value = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&value); }
  bool Is(const char* name) const { return sd_bus_error_has_name(&value, name) > 0; }
  bool StartsWith(const char* prefix) const {
    return value.name != nullptr && std::strncmp(value.name, prefix, std::strlen(prefix)) == 0;
  }
};

// What a failed call to the service means for the user.
int32_t ErrorFromCall(const BusError& error) {
  if (error.StartsWith("org.freedesktop.UDisks2.Error.NotAuthorized") ||
      error.Is("org.freedesktop.PolicyKit1.Error.NotAuthorized") ||
      error.Is("org.freedesktop.UDisks2.Error.Cancelled") || error.Is("org.freedesktop.DBus.Error.AccessDenied")) {
    return kErrorPrivilegeNotHeld;
  }
  // Nobody owns the name, activation failed, or the connection itself broke
  // (sd-bus names local failures after their errno).
  if (error.Is("org.freedesktop.DBus.Error.ServiceUnknown") || error.Is("org.freedesktop.DBus.Error.NameHasNoOwner") ||
      error.Is("org.freedesktop.DBus.Error.NoReply") || error.Is("org.freedesktop.DBus.Error.Timeout") ||
      error.Is("org.freedesktop.DBus.Error.Disconnected") || error.Is("org.freedesktop.DBus.Error.NoServer") ||
      error.StartsWith("org.freedesktop.DBus.Error.Spawn.") || error.StartsWith("System.Error.")) {
    return kErrorServiceNotActive;
  }
  return kErrorAccessDenied;
}

// Reads one object's interfaces (the reader stands before "a{sa{sv}}") and
// tells whether it is a block object with that device number.
int BlockObjectMatches(sd_bus_message* reply, uint64_t wanted, bool& matches) {
  matches = false;
  int r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
    const char* interface = nullptr;
    if ((r = sd_bus_message_read(reply, "s", &interface)) < 0) return r;
    if (std::strcmp(interface, kBlockInterface) != 0) {
      if ((r = sd_bus_message_skip(reply, "a{sv}")) < 0) return r;
    } else {
      if ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}")) < 0) return r;
      while ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* property = nullptr;
        if ((r = sd_bus_message_read(reply, "s", &property)) < 0) return r;
        if (std::strcmp(property, "DeviceNumber") == 0 &&
            sd_bus_message_enter_container(reply, SD_BUS_TYPE_VARIANT, "t") > 0) {
          uint64_t number = 0;
          if ((r = sd_bus_message_read(reply, "t", &number)) < 0) return r;
          if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
          matches = number == wanted;
        } else if ((r = sd_bus_message_skip(reply, "v")) < 0) {
          return r;
        }
        if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
      }
      if (r < 0 || (r = sd_bus_message_exit_container(reply)) < 0) return r;
    }
    if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(reply);
}

// The path of the service's block object for the device; access denied when
// the service does not manage it.
int32_t FindBlockObject(sd_bus* bus, uint64_t device, std::string& path) {
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus, kService, kRootPath, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                         &error.value, &raw, "") < 0) {
    return ErrorFromCall(error);
  }
  MessageHandle reply(raw);
  int r = sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
  while (r >= 0 && (r = sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
    const char* object = nullptr;
    bool matches = false;
    if ((r = sd_bus_message_read(reply.get(), "o", &object)) < 0) break;
    if ((r = BlockObjectMatches(reply.get(), device, matches)) < 0) break;
    if (matches) {
      path = object;
      return kSuccess;
    }
    r = sd_bus_message_exit_container(reply.get());
  }
  return kErrorAccessDenied;  // unknown to the service, or an answer that does not parse
}

// Calls OpenDevice("r") on the block object, or OpenForBackup where the
// service has no OpenDevice; both let polkit ask the user.
int32_t CallOpen(sd_bus* bus, const std::string& path, bool backup, MessageHandle& reply) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kService, path.c_str(), kBlockInterface,
                                     backup ? "OpenForBackup" : "OpenDevice") < 0) {
    return kErrorNotEnoughMemory;
  }
  MessageHandle call(raw);
  if ((!backup && sd_bus_message_append(call.get(), "s", "r") < 0) ||
      sd_bus_message_append(call.get(), "a{sv}", 1, "auth.no_user_interaction", "b", 0) < 0 ||
      sd_bus_message_set_allow_interactive_authorization(call.get(), 1) < 0) {
    return kErrorNotEnoughMemory;
  }
  BusError error;
  raw = nullptr;
  if (sd_bus_call(bus, call.get(), kAnswerTimeoutUsec, &error.value, &raw) < 0) {
    if (!backup && error.Is("org.freedesktop.DBus.Error.UnknownMethod")) return CallOpen(bus, path, true, reply);
    return ErrorFromCall(error);
  }
  reply.reset(raw);
  return kSuccess;
}

}  // namespace

int32_t CheckDeviceDescriptor(int fd, dev_t device) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device) return kErrorBadDevice;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) return kErrorBadDevice;
  return kSuccess;
}

int32_t OpenBlockDeviceThroughService(dev_t device, int& fd) {
  fd = -1;
  sd_bus* raw = nullptr;
  if (sd_bus_open_system(&raw) < 0) return kErrorServiceNotActive;
  BusHandle bus(raw);
  std::string path;
  if (const int32_t error = FindBlockObject(bus.get(), device, path); error != kSuccess) return error;
  MessageHandle reply;
  if (const int32_t error = CallOpen(bus.get(), path, false, reply); error != kSuccess) return error;
  int received = -1;
  if (sd_bus_message_read(reply.get(), "h", &received) < 0) return kErrorBadDevice;
  // The message owns the descriptor it carries; keep a copy of our own.
  const int own = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return LastError();
  if (const int32_t error = CheckDeviceDescriptor(own, device); error != kSuccess) {
    ::close(own);
    return error;
  }
  fd = own;
  return kSuccess;
}

}  // namespace zelvo
