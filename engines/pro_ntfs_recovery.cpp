/*
 * Answers the NTFS recovery calls with constants: no medium is read, no callback is kept or
 * called, and no record is stored. Status calls return 0, and their output arguments stay as
 * passed, except that a preview sets its size to 0. The only state is the cluster size guess in
 * Impl, set at construction and not changed afterwards.
 */
#include "engines/pro_ntfs_recovery.h"

namespace zelvo {

struct CProfessionalNtfsRecovery::Impl {
  int32_t guess = 8;
};

// The answer is 8 sectors per cluster whatever the arguments, the same value Impl starts with.
int32_t DefaultNtfsClusterSectors(uint64_t, uint32_t) { return 8; }

CProfessionalNtfsRecovery::CProfessionalNtfsRecovery() : impl_(std::make_unique<Impl>()) {}
CProfessionalNtfsRecovery::~CProfessionalNtfsRecovery() = default;

int32_t CProfessionalNtfsRecovery::OpenMedium(MediumPtr, const MediumOrigin&, uint64_t, uint64_t, VolumeLetter) {
  return 0;
}
int32_t CProfessionalNtfsRecovery::StartDeepNtfsLog(const std::optional<std::string>&) { return 0; }
int32_t CProfessionalNtfsRecovery::ProcessFoundRecord(const uint8_t*, size_t, uint64_t, int, uint32_t) {
  return 0;
}
int32_t CProfessionalNtfsRecovery::ResolveFoundFolders() { return 0; }
// False means the sector argument was not written, so the caller must test the result before
// reading it.
bool CProfessionalNtfsRecovery::FirstDataSector(const FoundFileRecord&, uint64_t&) { return false; }
int32_t CProfessionalNtfsRecovery::SetCallbacks(ProgressCallback, RecoverProgressCallback, int32_t) { return 0; }
int32_t CProfessionalNtfsRecovery::ListFolder(const FoundFileRecord*, uint32_t, std::vector<FoundFileRecord>&) {
  return 0;
}
int32_t CProfessionalNtfsRecovery::CountFolderFiles(const FoundFileRecord*, uint32_t, uint32_t&) { return 0; }
uint64_t CProfessionalNtfsRecovery::GetFoundCount() { return 0; }
int32_t CProfessionalNtfsRecovery::GetFolderPath(const FoundFileRecord&, std::string&) { return 0; }
int32_t CProfessionalNtfsRecovery::RecoverFile(const FoundFileRecord&, const std::filesystem::path&, uint32_t) {
  return 0;
}
int32_t CProfessionalNtfsRecovery::SetSearchCallback(SearchProgressCallback) { return 0; }
int32_t CProfessionalNtfsRecovery::SearchFiles(std::string_view, std::vector<FoundFileRecord>&) { return 0; }
int32_t CProfessionalNtfsRecovery::ExtractPreview(const FoundFileRecord&, std::filesystem::path&, uint8_t*,
                                                  int32_t& size, PreviewProgressCallback) {
  // A size of 0 tells the caller that the buffer holds no preview bytes, although the status is 0.
  size = 0;
  return 0;
}
// Returned by value, so the caller owns the empty list.
std::vector<uint64_t> CProfessionalNtfsRecovery::RegisteredMfts() const { return {}; }
int32_t CProfessionalNtfsRecovery::sectorsPerClusterGuess() const { return impl_->guess; }
CScanResultStore* CProfessionalNtfsRecovery::store() { return nullptr; }

}  // namespace zelvo
