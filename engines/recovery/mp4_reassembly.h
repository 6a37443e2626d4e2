// The structure check that guides the reassembly of a deleted MP4, MOV or
// 3GP file: its moov (read at the start of the file, or found where the
// mdat says it begins: at the end of the candidate data or carved from a
// free cluster nearby) gives every sample's file offset, and each piece of
// candidate data must carry, at those offsets, NAL units that parse (H.264
// and H.265 tracks) and the moov's own bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/recovery/cluster_continuation.h"
#include "engines/recovery/mp4_sample_table.h"
#include "engines/recovery/piece_checker.h"

namespace zelvo {

// Whether a file name's extension is one whose structure this check knows.
bool IsMp4FamilyName(std::string_view name);

// A checker over a parsed moov: `moov` holds the box's bytes, which lie at
// `moovOffset` in the file.
std::unique_ptr<PieceChecker> MakeMp4Checker(std::shared_ptr<const Mp4Layout> layout,
                                             std::vector<uint8_t> moov, uint64_t moovOffset);

// Locates and parses the moov of the deleted file that starts at
// `firstCluster`, reading its head by the plain continuation. Null with
// `why` when no moov can be found or parsed.
std::unique_ptr<PieceChecker> LocateMp4Checker(const ClusterSpace& space, const ContinuationRequest& file,
                                               std::string& why);

}  // namespace zelvo
