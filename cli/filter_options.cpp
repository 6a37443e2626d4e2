/*
 * Turns the recover command's filter words into fields of a RecoverFilter. ReadFilterOption
 * handles one option per call and leans on ParseByteSize and ParseDay, which return false on
 * malformed text instead of throwing. Messages to the user are printed only by ReadFilterOption,
 * so the two parsers stay silent.
 */
#include "cli/filter_options.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "shell/text_format.h"

namespace zelvo::cli {

bool ParseByteSize(std::string_view text, uint64_t& bytes) {
  size_t digits = 0;
  while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) ++digits;
  // Text that starts with a sign or a unit has no leading digits and is refused here.
  if (digits == 0 || digits > 20) return false;
  std::string number(text.substr(0, digits));
  // With a lone dot and a second dot ruled out, std::stod below gets a number it can convert.
  if (number.find('.') != number.rfind('.') || number == ".") return false;
  std::string unit(text.substr(digits));
  LowerAscii(unit);
  // "k", "kb" and "kib" all become "k"; a lone "b" is left as it is.
  if (unit.size() > 1 && (unit.substr(1) == "b" || unit.substr(1) == "ib")) unit.resize(1);
  int shift = 0;
  if (unit.empty() || unit == "b") {
    shift = 0;
  } else if (unit == "k") {
    shift = 10;
  } else if (unit == "m") {
    shift = 20;
  } else if (unit == "g") {
    shift = 30;
  } else if (unit == "t") {
    shift = 40;
  } else {
    return false;
  }
  // Units are powers of 1024: "1.5G" is 1.5 * 2^30 = 1610612736 bytes.
  const double value = std::ldexp(std::stod(number), shift);
  if (!(value >= 0) || value >= 1.8e19) return false;
  bytes = static_cast<uint64_t>(std::llround(value));
  return true;
}

// Gives midnight UTC at the start of the day, in 100-nanosecond steps since 1601.
bool ParseDay(std::string_view text, FileTime& time) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const auto field = [&](size_t at, size_t length) { return std::stoi(std::string(text.substr(at, length))); };
  const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is checked before it indexes kDays. The table allows 29 days in February, so the
  // last test refuses that day in common years. Years before 1601 would give a negative time.
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) {
    return false;
  }
  // Days from 1970-01-01 (the civil-from-days inverse).
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Years are counted from March, which puts the leap day at the end: March 1 is day 0. For
  // 2024-03-01 the era is 5, yoe 24 and doe 8766, giving 19783 days.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = int64_t{era} * 146097 + doe - 719468;
  constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970
  time = static_cast<FileTime>((days * 86400 + kEpochDifference) * 10000000);
  return true;
}

// Returns 1 when the option was taken, 0 when the word is not a filter option and -1 after
// printing an error. On success `i` is left on the last word used, so the caller's own step moves
// to the next option.
int ReadFilterOption(const std::vector<std::string>& args, size_t& i, app::RecoverFilter& filter) {
  const std::string& arg = args[i];
  const bool hasValue = i + 1 < args.size();
  const std::string value = hasValue ? args[i + 1] : std::string();
  const auto bad = [&](const char* needs) {
    std::fprintf(stderr, "zelvo recover: %s needs %s\n", arg.c_str(), needs);
    return -1;
  };
  if (arg == "--deleted-only") {
    filter.deletedOnly = true;
    return 1;
  }
  if (arg == "--min-size" || arg == "--max-size") {
    uint64_t bytes = 0;
    if (!hasValue || !ParseByteSize(value, bytes)) return bad("a size in bytes, or with a unit: 500K, 10M, 1.5G");
    (arg == "--min-size" ? filter.minSize : filter.maxSize) = bytes;
  } else if (arg == "--after" || arg == "--before") {
    FileTime time = 0;
    if (!hasValue || !ParseDay(value, time)) return bad("a day as YYYY-MM-DD (UTC)");
    (arg == "--after" ? filter.modifiedFrom : filter.modifiedBefore) = time;
  } else if (arg == "--name") {
    if (!hasValue || value.empty()) return bad("a pattern of the file name, such as 'IMG_*.JPG'");
    // Repeating --name adds a pattern, whereas a repeated size or day replaces the earlier one.
    filter.names.push_back(value);
  } else if (arg == "--file-state") {
    if (!hasValue) return bad("a list of states: good,damaged,overwritten");
    std::stringstream in(value);
    // An empty part between commas is refused as an unknown state, but a trailing comma adds no
    // part.
    for (std::string part; std::getline(in, part, ',');) {
      LowerAscii(part);
      if (part == "good") {
        filter.states.insert(kStateGood);
      } else if (part == "damaged") {
        filter.states.insert(kStateDamaged);
      } else if (part == "overwritten") {
        filter.states.insert(kStateOverwritten);
      } else {
        std::fprintf(stderr, "zelvo recover: unknown state '%s' (good, damaged, overwritten)\n", part.c_str());
        return -1;
      }
    }
    // An empty value never enters the loop, so it is caught here.
    if (filter.states.empty()) return bad("a list of states: good,damaged,overwritten");
  } else {
    return 0;
  }
  ++i;
  return 1;
}

bool HasFilterOptions(const app::RecoverFilter& filter) {
  // Compares with the values that filter nothing, so "--min-size 0" counts as no filter. A new
  // filter field must be added here too.
  return filter.minSize != 0 || filter.maxSize != UINT64_MAX || filter.modifiedFrom != 0 ||
         filter.modifiedBefore != 0 || !filter.names.empty() || !filter.states.empty() || filter.deletedOnly;
}

}  // namespace zelvo::cli
