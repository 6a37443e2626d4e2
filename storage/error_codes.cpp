/*
 * Translates failed platform calls into the program's result codes, and result codes into English
 * text. LastError reads errno and passes it through ErrorFromErrno, while DescribeError works from
 * the code alone. Nothing is stored here, so LastError has to run before another library call can
 * change errno.
 */
#include "storage/error_codes.h"

#include <cerrno>

namespace zelvo {

int32_t ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0: return kSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EROFS: return kErrorWriteProtect;
    case EEXIST: return kErrorFileExists;
    case EINVAL: return kErrorInvalidParameter;
    // A used-up quota is reported like a full disk; the guard keeps this building where EDQUOT is
    // not defined.
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case ENOTSUP: return kErrorNotSupported;
    case EIO: return kErrorIoDevice;
    // These share one code because IsMediumGoneError tests for it: a guarded medium that gets it
    // stops for good, while the code for EIO counts as one bad place.
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
#ifdef ESHUTDOWN
    case ESHUTDOWN:
#endif
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return kErrorDeviceGone;
    case ETIMEDOUT: return kErrorReadTimeout;
    default: return kErrorGeneralFailure;
  }
}

// Call it only after a failure: an errno of 0 becomes kErrorGeneralFailure (31), so a failed call
// is not passed on as success.
int32_t LastError() {
  const int32_t mapped = ErrorFromErrno(errno);
  return mapped == kSuccess ? kErrorGeneralFailure : mapped;
}

std::string DescribeError(int32_t code) {
  switch (code) {
    case kSuccess: return "success";
    case kErrorFileNotFound: return "no such file or device";
    case kErrorPathNotFound: return "path not found";
    case kErrorAccessDenied: return "access denied";
    case kErrorInvalidHandle: return "invalid handle";
    case kErrorNotEnoughMemory: return "not enough memory";
    case kErrorWriteProtect: return "medium is write-protected";
    case kErrorClusterTooLarge: return "cluster larger than 100 MiB";
    case kErrorReadFault: return "the device returned less data than asked (a short read: the medium ended early)";
    case kErrorGeneralFailure: return "general failure";
    case kErrorFileExists: return "file exists";
    case kErrorInvalidParameter: return "invalid parameter or beyond the end of the medium";
    case kErrorDiskFull: return "no space left on the destination";
    case kErrorAlreadyExists: return "already exists";
    case kErrorFilenameTooLong: return "file name too long";
    case kErrorNotSupported: return "not supported";
    case kErrorIoDevice: return "input/output error on the device";
    case kErrorDeviceGone: return "the device stopped answering (unplugged, or its driver or server went away)";
    case kErrorReadTimeout: return "a read took longer than the read timeout (the device stalls)";
    case kErrorServiceNotActive:
      return "no permission to read the device, and the system's storage service (UDisks2) that could "
             "grant it is not running; run as root, or start the udisks2 service and try again";
    case kErrorPrivilegeNotHeld:
      return "reading the device was not authorised; allow access in the desktop's authorisation dialog "
             "when it asks, or run as root";
    case kErrorBadDevice:
      return "the storage service handed over another device or a writable one, so it was not used; "
             "run as root to read the device";
    case kScanCancelled: return "cancelled";
    // Codes without a text keep their number, so a Windows error of 32 returned by
    // ReplaceFileDurably reads "error 32".
    default: return "error " + std::to_string(code);
  }
}

}  // namespace zelvo
