/*
 * Turns a FAT cluster number into a sector, and otherwise gives the recovery engine's calls fixed
 * answers without reading a medium. Status calls return 0, except a listing that names no folder
 * at a non-zero depth. Output arguments other than the preview size are left as the caller passed
 * them, and the geometry list held in Impl stays empty.
 */
#include "engines/pro_fat_recovery.h"

namespace zelvo {

struct CProfessionalFatRecovery::Impl {
  std::vector<FatGeometry> geometries;
};

uint64_t FatGeometry::ClusterSector(uint32_t cluster) const {
  // Cluster 0 is answered with the 32 sectors just before the data area.
  if (cluster == 0) return partitionStart + dataStart - 32;
  // Data clusters count from 2, and the unsigned subtraction needs cluster to be at least that.
  // With partitionStart 63, dataStart 600 and 8 sectors per cluster, cluster 5 gives 63 + 600 + 3
  // * 8 = 687.
  return partitionStart + dataStart + static_cast<uint64_t>(cluster - 2) * sectorsPerCluster;
}

std::optional<FatGeometry> InferGeometry(const DirectoryAnchor&, const DirectoryAnchor&, uint64_t) {
  return std::nullopt;
}

CProfessionalFatRecovery::CProfessionalFatRecovery() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is a complete type and can be destroyed.
CProfessionalFatRecovery::~CProfessionalFatRecovery() = default;

int32_t CProfessionalFatRecovery::OpenMedium(MediumPtr, const MediumOrigin&, uint64_t, uint64_t, VolumeLetter) {
  return 0;
}
int32_t CProfessionalFatRecovery::Begin() { return 0; }
int32_t CProfessionalFatRecovery::OpenStore(const std::optional<std::string>&) { return 0; }
void CProfessionalFatRecovery::OnDotSector(const uint8_t*, size_t, uint64_t) {}
void CProfessionalFatRecovery::OnDirectoryBlock(const uint8_t*, size_t, uint64_t) {}
void CProfessionalFatRecovery::Finish() {}
int32_t CProfessionalFatRecovery::SetCallbacks(ProgressCallback, RecoverProgressCallback, int32_t) { return 0; }
int32_t CProfessionalFatRecovery::ListFolder(const FoundFileRecord* folder, uint32_t depth,
                                             std::vector<FoundFileRecord>&) {
  return folder == nullptr && depth != 0 ? kErrorInvalidParameter : 0;
}
int32_t CProfessionalFatRecovery::CountFolderFiles(const FoundFileRecord*, uint32_t, uint32_t&) { return 0; }
uint64_t CProfessionalFatRecovery::GetFoundCount() { return 0; }
int32_t CProfessionalFatRecovery::GetFolderPath(const FoundFileRecord&, std::string&) { return 0; }
int32_t CProfessionalFatRecovery::RecoverFile(const FoundFileRecord&, const std::filesystem::path&, uint32_t) {
  return 0;
}
int32_t CProfessionalFatRecovery::SetSearchCallback(SearchProgressCallback) { return 0; }
int32_t CProfessionalFatRecovery::SearchFiles(std::string_view, std::vector<FoundFileRecord>&) { return 0; }
int32_t CProfessionalFatRecovery::ExtractPreview(const FoundFileRecord&, std::filesystem::path&, uint8_t*,
                                                 int32_t& size, PreviewProgressCallback) {
  size = 0;
  return 0;
}
const std::vector<FatGeometry>& CProfessionalFatRecovery::geometries() const { return impl_->geometries; }
// Callers must test for null before using the store.
CScanResultStore* CProfessionalFatRecovery::store() { return nullptr; }

}  // namespace zelvo
