// A judge of reassembled file data: fed the candidate bytes of a file piece
// by piece, in file order, it says whether they continue the file's own
// structure. Clone gives an independent copy, so that a reassembly can try
// a candidate without committing to it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace zelvo {

enum class PieceFit : uint8_t {
  kFails,    // the bytes contradict the structure
  kUnknown,  // nothing in them can be checked
  kFits,     // the structure was checked in them and holds
};

class PieceChecker {
 public:
  virtual ~PieceChecker() = default;
  virtual std::unique_ptr<PieceChecker> Clone() const = 0;
  // `bytes` are the file's bytes from `fileOffset` on; pieces arrive in
  // order without gaps.
  virtual PieceFit Feed(uint64_t fileOffset, std::span<const uint8_t> bytes) = 0;
};

}  // namespace zelvo
