// A medium that wraps another and misbehaves on purpose: reads that fail,
// come back short, or fail at chosen sectors. Used to show that scans and
// recoveries finish with what they could read.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>

#include "storage/medium.h"

namespace zelvo::test {

struct FaultPlan {
  // 512-byte sectors whose bytes can never be read: a read that touches
  // one returns what lies before it and then fails with `error`.
  std::set<uint64_t> badSectors;
  // Every read stops after at most this many bytes (0 = no limit), as a
  // device that returns short reads does.
  size_t maxBytesPerRead = 0;
  // Reads fail once this many reads have been made (0 = never).
  uint64_t failAfterReads = 0;
  int32_t error = 1117;  // input/output error on the device
};

class FaultInjectingMedium final : public IMedium {
 public:
  FaultInjectingMedium(MediumPtr inner, FaultPlan plan) : inner_(std::move(inner)), plan_(std::move(plan)) {}

  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) override;
  uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
  uint32_t LogicalSectorSize() const override { return inner_->LogicalSectorSize(); }
  bool IsBlockDevice() const override { return false; }
  const std::string& Name() const override { return inner_->Name(); }
  uint64_t reads() const { return reads_; }

 private:
  MediumPtr inner_;
  FaultPlan plan_;
  std::atomic<uint64_t> reads_{0};  // a deep scan reads from two threads
};

}  // namespace zelvo::test
