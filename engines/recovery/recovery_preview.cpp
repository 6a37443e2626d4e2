// The preview copy of the recovery frame: a found file into a temporary file
// in the scan-log folder, or into the caller's buffer.
#include <fcntl.h>
#include <unistd.h>

#include "storage/file_compat.h"

#include <cstring>

#include "engines/recovery/file_categories.h"
#include "engines/recovery/recovery_frame.h"
#include "engines/recovery/output_folder.h"
#include "engines/deep/saved_scans.h"
#include "storage/sector_source.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

// The comparison below is strict and counts bytes, so the longest path accepted has 259. A longer
// one gets no temporary file and the preview goes to the buffer.
constexpr size_t kMaxTempPathCharacters = 260;

// "tmp.avi" for audio and video, "tmp.jpg" for photos, "" otherwise.
std::string PreviewFileName(std::string_view name) {
  const std::string extension = LowercaseExtension(name);
  if (extension.empty()) return {};
  // The "*." and "|" around the extension make the search match whole list entries: "jp" becomes
  // "*.jp|", which is not found inside "*.jpg|".
  const std::string pattern = "*." + extension + "|";
  if (kAudioExtensions.find(pattern) != std::string_view::npos ||
      kVideoExtensions.find(pattern) != std::string_view::npos) {
    return "tmp.avi";
  }
  if (kPhotoExtensions.find(pattern) != std::string_view::npos) return "tmp.jpg";
  return {};
}

int32_t Tell(const PreviewProgressCallback& callback, int32_t percent, int32_t error) {
  return callback ? callback(percent, error) : 0;
}

}  // namespace

int32_t ExtractPreviewInFolder(const RecordDataReader& readData, const FoundFileRecord* record,
                               const fs::path& folder, fs::path& tempPath, uint8_t* buffer, int32_t& size,
                               const PreviewProgressCallback& callback) {
  // `size` is capacity on entry and result on return. Clearing it at once makes the early returns
  // report no bytes.
  const int32_t capacity = size;
  size = 0;
  if (record == nullptr) {
    Tell(callback, 100, kErrorInvalidParameter);
    return kErrorInvalidParameter;
  }
  UniqueFd file;
  fs::path filePath;
  if (const std::string tempName = PreviewFileName(record->Name()); !tempName.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path candidate = folder / tempName;
    if (candidate.string().size() < kMaxTempPathCharacters) {
      filePath = candidate;
      tempPath = candidate;
      ::unlink(candidate.c_str());
      // O_EXCL refuses an existing file, so the one left by an earlier preview has to be unlinked
      // first. `tempPath` is already set when the open fails.
      const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        const int32_t error = LastError();
        Tell(callback, 100, error);
        return error;
      }
      file.Reset(fd);
    }
  }
  uint64_t amount = record->size;
  // Without a temporary file the buffer sets the limit; a null buffer or a capacity of 0 or less
  // leaves nothing to copy.
  if (!file.valid()) amount = std::min<uint64_t>(amount, buffer != nullptr && capacity > 0 ? capacity : 0);
  // Returning here also keeps the percentage in the sink from dividing by zero.
  if (amount == 0) return Tell(callback, 100, 0);
  if (!readData) {
    Tell(callback, 100, kErrorNotSupported);
    if (file.valid()) ::unlink(filePath.c_str());
    return kErrorNotSupported;
  }
  uint64_t copied = 0;
  int32_t writeError = kSuccess;
  bool stoppedByCallback = false;
  const DataSink sink = [&](const uint8_t* data, size_t length) -> int32_t {
    // The cut to what is left of `amount` is what keeps the memcpy inside the buffer.
    const uint64_t take = std::min<uint64_t>(length, amount - copied);
    if (file.valid()) {
      size_t units = 0;
      if (const int32_t error = WriteChunked(file.get(), data, 1, take, units); error != kSuccess) {
        writeError = error;
        return error;
      }
    } else {
      std::memcpy(buffer + copied, data, take);
    }
    copied += take;
    // Unlike the copy to a destination, this reaches 100 with the last piece, so a complete
    // preview gets no separate final report. With 4000 bytes wanted, 1000 copied report 25.
    const int32_t answer = Tell(callback, static_cast<int32_t>(copied * 100 / amount), 0);
    stoppedByCallback = answer != 0;
    return answer;
  };
  int32_t result = readData(*record, amount, sink);
  if (writeError != kSuccess) result = writeError;
  // A stop by the callback is not reported back to it, and neither is a negative result.
  if (result > 0 && !stoppedByCallback) Tell(callback, 100, result);
  if (file.valid()) {
    file.Reset();
    if (result != kSuccess) ::unlink(filePath.c_str());
  } else {
    // The buffer keeps what arrived before an error, and `size` counts it even when the result is
    // not 0.
    size = static_cast<int32_t>(copied);
  }
  return result;
}

int32_t ExtractPreviewWithFrame(const RecordDataReader& readData, const FoundFileRecord* record,
                                fs::path& tempPath, uint8_t* buffer, int32_t& size,
                                const PreviewProgressCallback& callback) {
  return ExtractPreviewInFolder(readData, record, ScanLogFolder(), tempPath, buffer, size, callback);
}

}  // namespace zelvo
