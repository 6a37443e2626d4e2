// The scan progress as the command line draws it: a percent that never goes
// back, few redraws, and the last real totals at the end.
#include "cli/console_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace zelvo {
namespace {

std::string ReadBack(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

TEST(ConsoleProgress, PercentNeverGoesBackAndTheEndShowsTheRealTotals) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "plain lines");
    std::FILE* out = std::tmpfile();
    cli::ConsoleProgress progress(out, terminal);
    // A burst of reports as a fast sweep sends them, then a stage that
    // starts over at a lower percent, then one that ends with empty counters.
    for (int i = 0; i < 200000; ++i) {
      progress.Show({.percent = 89, .weight = 100, .sectorsDone = 900u + i, .totalSectors = 1000000, .filesFound = 7});
    }
    progress.Show({.percent = 51, .weight = 100, .sectorsDone = 510, .totalSectors = 1000, .filesFound = 3});
    progress.Show({.percent = 100, .weight = 100, .sectorsDone = 0, .totalSectors = 0, .filesFound = 0});
    progress.Finish();
    const std::string text = ReadBack(out);
    std::fclose(out);

    const std::regex percentRe(terminal ? R"(\]\s*(\d+)%)" : R"(progress (\d+)%)");
    int last = -1;
    size_t draws = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), percentRe); it != std::sregex_iterator(); ++it) {
      const int percent = std::stoi((*it)[1].str());
      EXPECT_GE(percent, last) << text;
      last = percent;
      ++draws;
    }
    EXPECT_EQ(last, 100) << text;
    EXPECT_LE(draws, 5u) << "redrawn " << draws << " times";
    // The last drawing keeps the last real counters.
    const std::string tail = text.substr(text.rfind(terminal ? '\r' : 'p'));
    EXPECT_NE(tail.find("510/1000"), std::string::npos) << tail;
    EXPECT_NE(tail.find(terminal ? "7 found" : "found 7"), std::string::npos) << tail;
    EXPECT_EQ(tail.find(" 0/0"), std::string::npos) << tail;
  }
}

// A quick scan reads structures, not every sector: its lines never count
// sectors it will not reach, and the last line gives the listing's count
// of files, as the summary does.
TEST(ConsoleProgress, AQuickScanSaysItReadsStructuresAndEndsOnTheListedCount) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "plain lines");
    std::FILE* out = std::tmpfile();
    cli::ConsoleProgress progress(out, terminal);
    progress.ReadsStructuresOnly();
    progress.Show({.percent = 100, .weight = 100, .sectorsDone = 256, .totalSectors = 1046528, .filesFound = 51});
    progress.Finish(27);
    const std::string text = ReadBack(out);
    std::fclose(out);
    EXPECT_EQ(text.find("256"), std::string::npos) << text;
    EXPECT_NE(text.find("file system structures"), std::string::npos) << text;
    const std::string tail = text.substr(text.rfind(terminal ? '\r' : 'p'));
    EXPECT_NE(tail.find(terminal ? "27 found" : "found 27"), std::string::npos) << tail;
  }
}

// A finished scan loaded from its saved logs reads nothing: its lines
// count no sectors at all rather than "0/0".
TEST(ConsoleProgress, AScanThatReadNothingCountsNoSectors) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "plain lines");
    std::FILE* out = std::tmpfile();
    cli::ConsoleProgress progress(out, terminal);
    progress.Show({.percent = 100, .weight = 100, .sectorsDone = 0, .totalSectors = 0, .filesFound = 12});
    progress.Finish(12);
    const std::string text = ReadBack(out);
    std::fclose(out);
    EXPECT_EQ(text.find("sectors"), std::string::npos) << text;
    EXPECT_NE(text.find(terminal ? "100%  12 found" : "progress 100% found 12"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zelvo
