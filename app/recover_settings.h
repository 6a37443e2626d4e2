// The desktop program's recovery settings in "config.ini":
//
//   [Recover]
//   Verify=sampled
//
// how far the playable check of each recovered video and audio file goes,
// in the words of `zelvo recover --verify`: "sampled" (the default) or
// "full", every frame decoded.
#pragma once

#include <filesystem>
#include <vector>

#include "engines/recovery/playable_check.h"

namespace zelvo::app {

// Verify of the [Recover] section of the first file in `files` that gives
// a value it knows (the user's settings before the shipped ones); sampled
// when none does.
VerifyDepth ReadVerifySetting(const std::vector<std::filesystem::path>& files);

}  // namespace zelvo::app
