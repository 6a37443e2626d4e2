// The options of `zelvo recover` that narrow which found files are copied:
// --min-size/--max-size, --after/--before, --name, --file-state and
// --deleted-only, read into the session's filter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/scan_session.h"

namespace zelvo::cli {

// "123", "10K", "10M", "1.5G", "2T" (also "10MB", "10MiB"; powers of 1024);
// false for anything else.
bool ParseByteSize(std::string_view text, uint64_t& bytes);
// "YYYY-MM-DD": the start of that day in UTC as a FILETIME.
bool ParseDay(std::string_view text, FileTime& time);

// Reads args[i] when it is a filter option (with its value, moving i on):
// 1 when read, 0 when it is no filter option, -1 after printing why its
// value is bad.
int ReadFilterOption(const std::vector<std::string>& args, size_t& i, app::RecoverFilter& filter);

// Whether any filter option was read into `filter`.
bool HasFilterOptions(const app::RecoverFilter& filter);

}  // namespace zelvo::cli
