// What tells one source of an image from another: its size and sector
// size, the device's own serial or world-wide name where it has one, and a
// hash of the first and last readable MiB of the window. The rescue map
// keeps it, so that an image is only ever resumed from the medium it was
// begun from.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "storage/disk_image.h"
#include "storage/medium.h"

namespace zelvo {

// "size=N sector=S id=ID head=H tail=T" ("-" for what cannot be told).
// Reads through the read helper with `timeoutMs` per read; the first read
// that fails leaves that hash "-".
std::string SourceIdentity(const MediumPtr& medium, const ImageSource& source, uint32_t timeoutMs,
                           const std::atomic<bool>* cancel);

// Whether two identities can be the same source: size and sector size
// agree, and so does every other field both of them know.
bool SameSource(const std::string& saved, const std::string& now);

}  // namespace zelvo
