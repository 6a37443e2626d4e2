// Feeding a medium sector by sector to the deep FAT and deep NTFS engines,
// the way the deep scan hands them directory sectors and MFT records, and
// reading an engine's folder tree back as paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/api/recovery_engine.h"
#include "storage/medium.h"

namespace zelvo {
class CProfessionalFatRecovery;
class CProfessionalNtfsRecovery;
}  // namespace zelvo

namespace zelvo::test {

// Every 512-byte sector of `medium` from `firstSector` on: MFT records (1024
// bytes, directories passed over) go to `ntfs`, directory starts and blocks
// of directory entries to `fat`, up to `endSector`. Either engine may be null.
void SweepSectors(IMedium& medium, CProfessionalFatRecovery* fat, CProfessionalNtfsRecovery* ntfs,
                  uint64_t firstSector = 0, uint64_t endSector = UINT64_MAX);

// Opens `image` in the engine and runs a whole deep pass over the sectors
// [firstSector, endSector): the deep FAT engine begins, opens `logName` (a
// new log when empty) and finishes; the deep NTFS engine opens its log and
// resolves its folders.
testing::AssertionResult DeepScanImage(const std::filesystem::path& image, CProfessionalFatRecovery& engine,
                                       const std::optional<std::string>& logName = std::nullopt,
                                       uint64_t firstSector = 0, uint64_t endSector = UINT64_MAX);
testing::AssertionResult DeepScanImage(const std::filesystem::path& image, CProfessionalNtfsRecovery& engine);

// "folder/sub/name" -> record for everything below the root of `engine`,
// folders with a trailing '/'. Stops descending below `maxDepth`.
std::map<std::string, FoundFileRecord> CollectTree(IFileRecoveryParse& engine, uint32_t maxDepth = 16);

// A real media file of `extension` (see MediaSamples) followed by
// pseudo-random bytes up to `size`, so that header checks pass and the
// length spans as many clusters as wanted. Other extensions: just the bytes.
std::vector<uint8_t> MediaContent(const std::string& extension, size_t size, uint32_t seed);

}  // namespace zelvo::test
