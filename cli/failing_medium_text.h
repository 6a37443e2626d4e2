// What the command line says about a failing medium: the structures a scan
// could not read, a medium that stopped answering, copies with unreadable
// places, and what to do about each; and the --read-timeout option.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engines/api/recovery_engine.h"
#include "storage/guarded_medium.h"

namespace zelvo::cli {

// "30", "2.5": seconds as milliseconds (0 = no limit, at most a day).
bool ParseSeconds(const std::string& text, uint32_t& milliseconds);

// What to do after a read error of this kind on `target`, or "" for errors
// that are not the medium's.
std::string MediumAdvice(int32_t error, const std::string& target);

// Prints what the scan could not read, one line each, and once what to do.
// True when files may be missing because of it.
bool ReportScanNotices(IFileRecoveryParse& engine, const char* verb, const std::string& target, bool deep);

// "4096 bytes at 1234-5329, 512 bytes at ..." (medium bytes).
std::string UnreadRangesText(const std::vector<UnreadRange>& ranges);
// The same as a JSON array of [offset, length] pairs.
std::string UnreadRangesJson(const std::vector<UnreadRange>& ranges);

}  // namespace zelvo::cli
