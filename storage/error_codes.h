// Result codes shared by every layer. Results are 32-bit numbers with 0 for
// success; the numbering follows the classic system error numbers so that
// saved results and messages stay comparable across platforms.
#pragma once

#include <cstdint>
#include <string>

namespace zelvo {

inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kErrorFileNotFound = 2;
inline constexpr int32_t kErrorPathNotFound = 3;
inline constexpr int32_t kErrorAccessDenied = 5;
inline constexpr int32_t kErrorInvalidHandle = 6;
inline constexpr int32_t kErrorNotEnoughMemory = 8;   // no memory for a store buffer
inline constexpr int32_t kErrorWriteProtect = 19;
inline constexpr int32_t kErrorClusterTooLarge = 29;  // a cluster larger than 100 MiB
inline constexpr int32_t kErrorReadFault = 30;        // a short read: fewer bytes than asked (or none)
inline constexpr int32_t kErrorGeneralFailure = 31;
inline constexpr int32_t kErrorFileExists = 80;
inline constexpr int32_t kErrorInvalidParameter = 87;  // nothing applies / read past the end
inline constexpr int32_t kErrorDiskFull = 112;
inline constexpr int32_t kErrorAlreadyExists = 183;
inline constexpr int32_t kErrorFilenameTooLong = 206;
inline constexpr int32_t kErrorNotSupported = 50;
inline constexpr int32_t kErrorIoDevice = 1117;
// The device stopped answering: unplugged, its driver or (FUSE, network)
// server gone.
inline constexpr int32_t kErrorDeviceGone = 1167;
// A read outlived the read timeout (a stalling device).
inline constexpr int32_t kErrorReadTimeout = 1460;
// Reading a device the user may not open needs the system's storage service:
// not running (or not on the bus), it refused, or what it handed over was
// not a read-only descriptor of the device that was asked for.
inline constexpr int32_t kErrorServiceNotActive = 1062;
inline constexpr int32_t kErrorBadDevice = 1200;
inline constexpr int32_t kErrorPrivilegeNotHeld = 1314;

// The value a callback returns when the user cancels; every loop passes it up.
inline constexpr int32_t kScanCancelled = -9527;

// Maps a POSIX errno value to the result numbering above.
int32_t ErrorFromErrno(int errnoValue);

// The errno of the last failed platform call, mapped.
int32_t LastError();

// A short English description of a result code, for command-line messages.
std::string DescribeError(int32_t code);

}  // namespace zelvo
