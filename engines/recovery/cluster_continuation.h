// Where a deleted file's clusters went once its allocation record was
// cleared (a FAT chain zeroed, an exFAT file without its bitmap bits), and
// only its first cluster and size are left. File systems place a file's
// clusters by next fit: each next cluster is the next free one, wrapping
// at the end of the data area. So the file is taken to go on in the free
// clusters in that order from its first cluster, passing over clusters in
// use and runs that other deleted files claim. Where a claim may be older
// than the file (its clusters may have been freed and reused by it), a
// structure checker, when the file kind has one, decides between taking
// and skipping the claimed run; at a boundary where neither continues the
// file's structure, a bounded number of further free clusters is tried.
//
// Nothing here knows a file system: FAT and exFAT engines describe their
// data area as a ClusterSpace.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engines/recovery/claim_index.h"
#include "engines/recovery/piece_checker.h"

namespace zelvo {

struct ClusterSpace {
  uint32_t lowest = 2;  // the first data cluster's number
  uint32_t count = 0;   // data clusters: lowest .. lowest + count - 1
  uint32_t clusterBytes = 0;
  // Whether a data cluster is free now (a zero FAT entry, a clear bitmap bit).
  std::function<bool(uint32_t cluster)> isFree;
  // Reads `length` bytes at `offset` into a cluster; false on a read error.
  std::function<bool(uint32_t cluster, uint32_t offset, uint8_t* out, size_t length)> read;
  // Reads `count` whole clusters from `first` on (they lie one after
  // another on the medium) into `out`, count * clusterBytes bytes; false on
  // a read error. May be empty: searches then read cluster by cluster.
  std::function<bool(uint32_t first, uint32_t count, uint8_t* out)> readClusters;
};

struct ContinuationRequest {
  uint32_t firstCluster = 0;
  uint64_t size = 0;
  // The runs other deleted files and folders claim (may be null), and who
  // asks: the file's record and first cluster (when a part of the file is
  // planned from inside it, firstCluster is not the file's first).
  const ClaimIndex* claims = nullptr;
  uint32_t claimant = 0;
  uint32_t claimantFirst = 0;             // 0: firstCluster
  const PieceChecker* checker = nullptr;  // may be null; cloned, never fed itself
  uint32_t searchWidth = 64;              // further candidates tried at a broken boundary
  uint32_t lookahead = 512;               // clusters read ahead to tell two candidates apart
  uint32_t probeBudget = 8192;            // clusters read for one such decision
};

struct ContinuationPlan {
  std::vector<uint32_t> clusters;  // in file order; fewer than needed when free space ran out
  uint32_t confirmed = 0;          // clusters the checker confirmed
  uint32_t mismatches = 0;         // clusters taken although no candidate fitted
  bool checked = false;            // a checker guided the plan
};

// The free clusters in allocation order from `first` (which leads, free or
// not): next fit up to the end of the data area, then from its start. Only
// the `reach` clusters of the area from `first` on are looked at.
std::vector<uint32_t> AllocationOrder(const ClusterSpace& space, uint32_t first, uint64_t reach = UINT64_MAX);

ContinuationPlan PlanContinuation(const ClusterSpace& space, const ContinuationRequest& request);

}  // namespace zelvo
