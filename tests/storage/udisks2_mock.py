'''A storage service for tests: an object manager with two block objects.

Parameters:
  device_number  DeviceNumber of the block object that hands out descriptors
  handout        the node its OpenDevice/OpenForBackup opens (the mock runs as root)
  write          open the node read-write instead of read-only
  refuse         the name of the error to answer with instead (a refusal)
  open_device    False: the service is too old to have OpenDevice
'''

import dbus

SYSTEM_BUS = True
BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
IS_OBJECT_MANAGER = True

BLOCK_IFACE = 'org.freedesktop.UDisks2.Block'


def open_code(parameters):
    if parameters.get('refuse'):
        return ("raise dbus.exceptions.DBusException('Not authorized to open the device', "
                f"name={parameters['refuse']!r})")
    flags = 'os.O_RDWR' if parameters.get('write', False) else 'os.O_RDONLY'
    return (f"import os\n"
            f"fd = os.open({parameters['handout']!r}, {flags} | os.O_CLOEXEC)\n"
            f"ret = dbus.types.UnixFd(fd)\n"
            f"os.close(fd)\n")


def load(mock, parameters):
    code = open_code(parameters)
    methods = [('OpenForBackup', 'a{sv}', 'h', code)]
    if parameters.get('open_device', True):
        methods.append(('OpenDevice', 'sa{sv}', 'h', code))
    # A block object of another device comes first: the right one is found
    # by its number, not by position.
    other = [(name, signature, out, "raise dbus.exceptions.DBusException('wrong object', "
              "name='org.freedesktop.UDisks2.Error.Failed')") for name, signature, out, _ in methods]
    mock.AddObject(MAIN_OBJ + '/block_devices/other', BLOCK_IFACE,
                   {'DeviceNumber': dbus.UInt64(1), 'Device': dbus.ByteArray(b'/dev/other\0')}, other)
    mock.AddObject(MAIN_OBJ + '/block_devices/target', BLOCK_IFACE,
                   {'DeviceNumber': dbus.UInt64(parameters['device_number']),
                    'Device': dbus.ByteArray(parameters['handout'].encode() + b'\0')}, methods)
