#include "engines/recovery/mp4_reassembly.h"

#include <algorithm>
#include <cctype>

#include "engines/recovery/nal_unit_check.h"

namespace zelvo {

namespace {

constexpr uint64_t kHeadBytes = 2 << 20;
constexpr uint64_t kMaxMoovBytes = 64 << 20;
constexpr size_t kMaxCarveClusters = size_t{1} << 20;
constexpr size_t kMaxCarveHits = 16;
constexpr uint64_t kCarveMargin = 65536;  // clusters
constexpr size_t kSearchBatchBytes = 1 << 20;

uint32_t Be32(const uint8_t* b) { return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]; }

class Mp4StreamChecker : public PieceChecker {
 public:
  Mp4StreamChecker(std::shared_ptr<const Mp4Layout> layout, std::shared_ptr<const std::vector<uint8_t>> moov,
                   uint64_t moovOffset)
      : layout_(std::move(layout)), moov_(std::move(moov)), moovOffset_(moovOffset) {}

  std::unique_ptr<PieceChecker> Clone() const override { return std::make_unique<Mp4StreamChecker>(*this); }

  PieceFit Feed(uint64_t fileOffset, std::span<const uint8_t> bytes) override {
    bool failed = false;
    uint64_t checks = 0;
    const uint64_t end = fileOffset + bytes.size();
    // The moov's own bytes.
    const uint64_t moovEnd = moovOffset_ + moov_->size();
    const uint64_t from = std::max(fileOffset, moovOffset_), to = std::min(end, moovEnd);
    if (from < to) {
      const bool same = std::equal(bytes.begin() + static_cast<ptrdiff_t>(from - fileOffset),
                                   bytes.begin() + static_cast<ptrdiff_t>(to - fileOffset),
                                   moov_->begin() + static_cast<ptrdiff_t>(from - moovOffset_));
      if (!same)
        failed = true;
      else if (to - from >= 8)
        ++checks;
    }
    // The NAL units of the video samples that lie here.
    const auto byteAt = [&](uint64_t at, uint8_t& out) {
      if (at >= fileOffset && at < end) return out = bytes[at - fileOffset], true;
      if (at < fileOffset && fileOffset - at <= tail_.size())
        return out = tail_[tail_.size() - (fileOffset - at)], true;
      return false;
    };
    const auto& samples = layout_->samples;
    while (sample_ < samples.size()) {
      const Mp4Sample& s = samples[sample_];
      if (s.offset >= end) break;
      const Mp4Track& track = layout_->tracks[s.track];
      const uint64_t sampleEnd = s.offset + s.size;
      if (track.codec == Mp4Codec::kOther || track.nalLengthSize == 0 || s.size == 0) {
        ++sample_;
        continue;
      }
      if (nal_ < s.offset) nal_ = s.offset;
      const size_t headerBytes = track.codec == Mp4Codec::kHevc ? 2 : 1;
      bool waiting = false, broken = false;
      while (nal_ < sampleEnd) {
        const uint64_t need = nal_ + track.nalLengthSize + headerBytes;
        if (need > sampleEnd) {  // no room left in the sample for a NAL unit
          broken = true;
          break;
        }
        if (need > end) {  // its prefix goes on in the next piece
          waiting = true;
          break;
        }
        uint64_t length = 0;
        uint8_t b = 0;
        bool have = true;
        for (size_t i = 0; i < track.nalLengthSize && have; ++i) {
          have = byteAt(nal_ + i, b);
          length = length << 8 | b;
        }
        uint8_t header[2] = {0, 0};
        for (size_t i = 0; i < headerBytes && have; ++i) have = byteAt(nal_ + track.nalLengthSize + i, header[i]);
        if (!have) {  // bytes before the tail: the stream was entered mid-way
          broken = true;
          break;
        }
        const uint64_t body = nal_ + track.nalLengthSize;
        if (length < headerBytes || length > sampleEnd - body ||
            !PlausibleNalHeader(track.codec, std::span<const uint8_t>(header, headerBytes))) {
          broken = true;
          break;
        }
        if (nal_ >= fileOffset) ++checks;  // a prefix begun in an earlier piece was counted there
        nal_ = body + length;
      }
      if (waiting) break;
      if (broken) failed = true;
      ++sample_;  // done with it, or it broke: go on at the next sample
    }
    // Keep the last bytes for a prefix that straddles the boundary.
    if (bytes.size() >= kTail) {
      tail_.assign(bytes.end() - kTail, bytes.end());
    } else {
      tail_.insert(tail_.end(), bytes.begin(), bytes.end());
      if (tail_.size() > kTail) tail_.erase(tail_.begin(), tail_.end() - kTail);
    }
    return failed ? PieceFit::kFails : checks > 0 ? PieceFit::kFits : PieceFit::kUnknown;
  }

 private:
  static constexpr size_t kTail = 8;
  std::shared_ptr<const Mp4Layout> layout_;
  std::shared_ptr<const std::vector<uint8_t>> moov_;
  uint64_t moovOffset_ = 0;
  size_t sample_ = 0;  // the first sample not yet done with
  uint64_t nal_ = 0;   // file offset of the next NAL length prefix
  std::vector<uint8_t> tail_;
};

bool ReadPlannedBytes(const ClusterSpace& space, const std::vector<uint32_t>& clusters, uint64_t offset,
                      uint64_t length, std::vector<uint8_t>& out);

// Checks the box headers of a moov that starts at `base`: each has a size
// that fits its parent and a printable type, and the containers among them
// are walked into. What lies inside the other boxes is not checked.
class MoovBoxChecker : public PieceChecker {
 public:
  MoovBoxChecker(uint64_t base, uint64_t size) : next_(base) { ends_.push_back(base + size); }
  std::unique_ptr<PieceChecker> Clone() const override { return std::make_unique<MoovBoxChecker>(*this); }

  PieceFit Feed(uint64_t fileOffset, std::span<const uint8_t> bytes) override {
    const uint64_t end = fileOffset + bytes.size();
    bool failed = false;
    int checks = 0;
    while (!ends_.empty() && !failed) {
      if (next_ >= ends_.back()) {
        if (next_ > ends_.back()) failed = true;
        ends_.pop_back();
        continue;
      }
      if (next_ + 8 > end) break;
      if (next_ < fileOffset && fileOffset - next_ > tail_.size()) {  // entered mid-way
        failed = true;
        break;
      }
      uint8_t h[8];
      for (int i = 0; i < 8; ++i) {
        const uint64_t at = next_ + i;
        h[i] = at >= fileOffset ? bytes[at - fileOffset] : tail_[tail_.size() - (fileOffset - at)];
      }
      const uint64_t size = Be32(h);
      const bool printable = std::all_of(h + 4, h + 8, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
      if (!printable || size < 8 || size > ends_.back() - next_) {
        failed = true;
        break;
      }
      ++checks;
      const std::string_view type(reinterpret_cast<const char*>(h + 4), 4);
      const bool container = ends_.size() == 1 ? type == "moov"
                                               : type == "trak" || type == "mdia" || type == "minf" || type == "stbl" ||
                                                     type == "edts" || type == "dinf" || type == "mvex";
      if (ends_.size() == 1 && type != "moov") failed = true;
      if (container) {
        ends_.push_back(next_ + size);
        next_ += 8;
      } else {
        next_ += size;
      }
    }
    tail_.insert(tail_.end(), bytes.begin(), bytes.end());
    if (tail_.size() > 8) tail_.erase(tail_.begin(), tail_.end() - 8);
    return failed ? PieceFit::kFails : checks > 0 ? PieceFit::kFits : PieceFit::kUnknown;
  }

 private:
  uint64_t next_;
  std::vector<uint64_t> ends_;
  std::vector<uint8_t> tail_;
};

// Reads the moov of `moovSize` bytes that starts `inside` bytes into
// `cluster`, choosing its clusters by the box structure.
bool ReadMoovFrom(const ClusterSpace& space, const ContinuationRequest& file, uint32_t cluster, uint64_t inside,
                  uint64_t moovSize, std::vector<uint8_t>& out) {
  ContinuationRequest request;
  request.firstCluster = cluster;
  request.size = inside + moovSize;
  request.claims = file.claims;
  request.claimant = file.claimant;
  request.claimantFirst = file.claimantFirst != 0 ? file.claimantFirst : file.firstCluster;
  const MoovBoxChecker checker(inside, moovSize);
  request.checker = &checker;
  request.lookahead = 64;
  request.probeBudget = 1024;
  const ContinuationPlan plan = PlanContinuation(space, request);
  return plan.mismatches == 0 && ReadPlannedBytes(space, plan.clusters, inside, moovSize, out);
}

// Reads `length` file bytes from `offset` on, following `clusters`.
bool ReadPlannedBytes(const ClusterSpace& space, const std::vector<uint32_t>& clusters, uint64_t offset,
                      uint64_t length, std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(length));
  const uint64_t cb = space.clusterBytes;
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    const uint64_t index = at / cb;
    if (index >= clusters.size()) return false;
    const uint32_t inside = static_cast<uint32_t>(at % cb);
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(cb - inside, length - done));
    if (!space.read(clusters[index], inside, out.data() + done, piece)) return false;
    done += piece;
  }
  return true;
}

}  // namespace

bool IsMp4FamilyName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "mp4" || ext == "mov" || ext == "3gp" || ext == "3g2" || ext == "m4v" || ext == "m4a";
}

std::unique_ptr<PieceChecker> MakeMp4Checker(std::shared_ptr<const Mp4Layout> layout, std::vector<uint8_t> moov,
                                             uint64_t moovOffset) {
  return std::make_unique<Mp4StreamChecker>(std::move(layout),
                                            std::make_shared<const std::vector<uint8_t>>(std::move(moov)), moovOffset);
}

std::unique_ptr<PieceChecker> LocateMp4Checker(const ClusterSpace& space, const ContinuationRequest& file,
                                               std::string& why) {
  const uint64_t cb = space.clusterBytes;
  if (cb == 0 || file.size < 16) return why = "too small", nullptr;
  ContinuationRequest plain = file;
  plain.checker = nullptr;
  const ContinuationPlan guess = PlanContinuation(space, plain);
  std::vector<uint8_t> head;
  if (!ReadPlannedBytes(space, guess.clusters, 0, std::min(file.size, kHeadBytes), head)) {
    return why = "head unreadable", nullptr;
  }
  const Mp4TopLevel top = WalkMp4TopLevel(head, file.size);
  if (!top.valid) return why = "no ftyp", nullptr;
  const auto parse = [&](std::vector<uint8_t>& moov, uint64_t offset) -> std::unique_ptr<PieceChecker> {
    auto layout = std::make_shared<Mp4Layout>();
    if (!ParseMp4Moov(moov, file.size, *layout, why)) return nullptr;
    return MakeMp4Checker(std::move(layout), std::move(moov), offset);
  };
  std::vector<uint8_t> moov;
  if (top.moovSize != 0) {
    if (top.moovSize > kMaxMoovBytes) return why = "moov too large", nullptr;
    if (!ReadMoovFrom(space, file, file.firstCluster, top.moovOffset, top.moovSize, moov)) {
      return why = "moov unreadable", nullptr;
    }
    return parse(moov, top.moovOffset);
  }
  if (top.mdatSize == 0) return why = "no mdat", nullptr;
  // The moov follows the mdat: where the plain continuation puts it, or in
  // a free cluster that carries its header at the same place in the cluster.
  const uint64_t moovOffset = top.mdatOffset + top.mdatSize;
  if (moovOffset > file.size || file.size - moovOffset < 8) return why = "no room for a moov", nullptr;
  const uint64_t moovSize = file.size - moovOffset;
  if (moovSize > kMaxMoovBytes) return why = "moov too large", nullptr;
  const uint32_t inside = static_cast<uint32_t>(moovOffset % cb);
  const auto isHeader = [&](const uint8_t* h) {
    const uint32_t size = Be32(h);
    return std::equal(h + 4, h + 8, "moov") && size >= 8 && size <= moovSize;
  };
  const auto headerAt = [&](uint32_t cluster) {
    uint8_t h[8];
    return inside + 8 <= cb && space.read(cluster, inside, h, 8) && isHeader(h);
  };
  const auto tryHit = [&](uint32_t hit) -> std::unique_ptr<PieceChecker> {
    uint8_t h[8];
    if (!space.read(hit, inside, h, 8) || !ReadMoovFrom(space, file, hit, inside, Be32(h), moov)) return nullptr;
    return parse(moov, moovOffset);
  };
  // Where the plain continuation puts it first: searched only when it is not there.
  const uint64_t index = moovOffset / cb;
  const uint32_t planned = index < guess.clusters.size() ? guess.clusters[index] : 0;
  if (planned != 0 && headerAt(planned)) {
    if (auto checker = tryHit(planned)) return checker;
  }
  // The moov lies within the file's clusters: no further from its start
  // than the plain continuation went, and the runs it took that the file
  // may pass over, a few times over.
  uint64_t reach = 0;
  if (!guess.clusters.empty()) {
    const uint64_t last = guess.clusters.back();
    reach = last >= file.firstCluster ? last - file.firstCluster : last + space.count - file.firstCluster;
  }
  const std::vector<uint32_t> order = AllocationOrder(space, file.firstCluster, 4 * reach + kCarveMargin);
  // Clusters that follow one another are read together, up to kSearchBatchBytes.
  const size_t end = std::min(order.size(), kMaxCarveClusters);
  const size_t batchClusters = space.readClusters ? std::max<size_t>(1, kSearchBatchBytes / cb) : 1;
  std::vector<uint8_t> batch;
  size_t hits = 0;
  for (size_t i = 1; i < end && hits < kMaxCarveHits && inside + 8 <= cb;) {
    size_t n = 1;
    while (n < batchClusters && i + n < end && order[i + n] == order[i] + n) ++n;
    bool batched = false;
    if (n > 1) {
      batch.resize(n * cb);
      batched = space.readClusters(order[i], static_cast<uint32_t>(n), batch.data());
    }
    for (size_t k = 0; k < n && hits < kMaxCarveHits; ++k) {
      const uint32_t cluster = order[i + k];
      if (cluster == planned || !(batched ? isHeader(batch.data() + k * cb + inside) : headerAt(cluster))) continue;
      ++hits;
      if (auto checker = tryHit(cluster)) return checker;
    }
    i += n;
  }
  if (why.empty()) why = "moov not found";
  return nullptr;
}

}  // namespace zelvo
