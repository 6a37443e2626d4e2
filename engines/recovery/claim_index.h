// The runs of clusters that the deleted files of a scan are taken to hold,
// indexed once per scan so that planning each file looks a cluster up in
// them instead of listing every other file again: sorted, disjoint pieces
// of the data area, each naming the claims on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvo {

struct ClusterSpace;

// Clusters a deleted file (or a deleted folder) is taken to hold: its first
// cluster and the free clusters that follow it without a gap, as many as
// its size needs. `certain` when its bytes are known to be its own (its
// header is intact at its first cluster, a folder's entries are there):
// such a run is always passed over. Other runs are open to the structure
// check of the file being planned.
struct ClaimedRun {
  uint32_t first = 0;
  uint32_t clusters = 1;
  bool certain = false;
  uint32_t owner = 0;  // the claiming record's id; 0 for a folder's clusters
};

class ClaimIndex {
 public:
  ClaimIndex() = default;
  // Each run is cut where a cluster in use interrupts it (a run that does
  // not start on a free cluster claims nothing).
  ClaimIndex(const ClusterSpace& space, std::vector<ClaimedRun> runs);

  struct Claim {
    uint32_t run = 0;  // 1-based number of the claiming run; 0: unclaimed
    bool certain = false;
  };
  // The claim on `cluster` that counts against the file `self` whose first
  // cluster is `selfFirst`: its own runs, and runs that start where it
  // starts (the same clusters reused), do not count.
  Claim At(uint32_t cluster, uint32_t self, uint32_t selfFirst) const;

  bool empty() const { return pieces_.empty(); }
  size_t pieces() const { return pieces_.size(); }

 private:
  struct Entry {
    uint32_t run = 0;
    uint32_t first = 0;
    uint32_t owner = 0;
    bool certain = false;
  };
  // [first, end) and up to two claims on it with different first clusters,
  // certain ones before the others: enough to answer for any file, which
  // can exclude only claims of one first cluster (and its own).
  struct Piece {
    uint32_t first = 0;
    uint32_t end = 0;
    Entry entries[2];
    uint8_t count = 0;
  };
  std::vector<Piece> pieces_;
};

}  // namespace zelvo
