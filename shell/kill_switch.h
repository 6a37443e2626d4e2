// The maker's remote kill switch: a small text file on the download host.
// When it holds the kill phrase, the program refuses to recover files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo {

inline constexpr std::string_view kKillPhrase = "kill zelvo video";

struct KillSwitchRequest {
  std::string url;        // http:// or https:// only; redirects may not leave them
  std::string userAgent;
  long timeoutMs = 5000;  // for the whole transfer
  size_t maxBytes = 64 * 1024;
};

struct KillSwitchAnswer {
  // 0 when the file was read; otherwise why not: a transfer failure code,
  // the HTTP status of an answer other than 200, or 87 for an answer without
  // a Content-Length or longer than maxBytes.
  int32_t error = 0;
  bool killRequested = false;  // only ever set by a file read in full
};

// Downloads the file and looks for the phrase (case-sensitive). Blocking; safe
// from any thread, never raises a signal.
KillSwitchAnswer FetchKillSwitch(const KillSwitchRequest& request);

}  // namespace zelvo
