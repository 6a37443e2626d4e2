#include "shell/ini_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo {
namespace {

// Section name and its "key=value" pairs, in file order.
using Flat = std::vector<std::pair<std::string, std::vector<std::string>>>;

Flat Flatten(const IniDocument& document) {
  Flat flat;
  for (const auto& section : document.sections) {
    std::vector<std::string> lines;
    for (const auto& entry : section.entries) lines.push_back(entry.key + "=" + entry.value);
    flat.emplace_back(section.name, lines);
  }
  return flat;
}

std::string Utf16Le(const std::u16string& text, bool bom) {
  std::string bytes = bom ? "\xFF\xFE" : "";
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST(IniFile, ParsesSectionsAndLinesInFileOrder) {
  struct Case {
    const char* what;
    std::string bytes;
    Flat expected;
  };
  const Case cases[] = {
      {"order kept, duplicates kept for the reader to choose",
       "[b]\nz=1\na=2\nz=3\n[a]\nk=v\n", {{"b", {"z=1", "a=2", "z=3"}}, {"a", {"k=v"}}}},
      {"split at the first '=', blanks trimmed, CRLF",
       "[s]\r\n key = a=b \r\n\r\n", {{"s", {"key=a=b"}}}},
      {"a line without '=' is key and value", "[Languages]\nKlingon\n", {{"Languages", {"Klingon=Klingon"}}}},
      {"comments and text before any section are skipped", "x=1\n;c\n[s]\n;k=v\nk=v\n", {{"s", {"k=v"}}}},
      {"quotes keep outer spaces", "[s]\nk=\"Time: \"\nq=\"\n", {{"s", {"k=Time: ", "q=\""}}}},
      {"a repeated section adds to the first, any case", "[S]\na=1\n[x]\n[s]\nb=2\n",
       {{"S", {"a=1", "b=2"}}, {"x", {}}}},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[s]\nk=\xC3\xA4\n", {{"s", {"k=\xC3\xA4"}}}},
      {"UTF-16LE with its mark", Utf16Le(u"[s]\r\nk=\u00E4\u20AC\r\n", true), {{"s", {"k=\xC3\xA4\xE2\x82\xAC"}}}},
      {"UTF-16BE with its mark", std::string("\xFE\xFF\0[\0s\0]\0\n\0k\0=\0v", 16), {{"s", {"k=v"}}}},
      {"malformed UTF-8 becomes U+FFFD", "[s]\nk=\xFF\n", {{"s", {"k=\xEF\xBF\xBD"}}}},
      {"unterminated section name", "[open\nk=v\n", {{"open", {"k=v"}}}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Flatten(ParseIni(c.bytes)), c.expected) << c.what;
}

TEST(IniFile, LimitsCutLinesAndDropWhatOverflows) {
  const IniLimits limits{4, 12, 3, 9};
  // Lines are cut at 4 characters (counted as characters, not bytes); the
  // section takes 12 characters with one terminator a line, so "k=vv" (5)
  // and "abcd" (5) fit and "late" does not; names are cut at 3 characters and
  // the name list (one terminator each) holds "lon" and "two" only.
  const std::string text =
      "[long]\nk=vvvvv\n\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\nlate\n[two]\na=1\n[three]\nb=2\n";
  const Flat expected = {{"lon", {"k=vv", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4=\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"}},
                         {"two", {"a=1"}}};
  EXPECT_EQ(Flatten(ParseIni(text, limits)), expected);

  // The shipped limits: a 1023-character line is whole, a longer one is cut.
  const std::string value(2000, 'x');
  const auto document = ParseIni("[s]\nk=" + value + "\n");
  EXPECT_EQ(document.Value("s", "k")->size(), 1021u);
}

TEST(IniFile, LooksUpTheFirstValueAndReadsFiles) {
  const auto document = ParseIni("[DefaultLanguage]\nDefault=German\ndefault=French\n");
  EXPECT_EQ(document.Value("defaultlanguage", "DEFAULT"), "German");
  EXPECT_FALSE(document.Value("DefaultLanguage", "Other"));
  EXPECT_FALSE(document.Value("Missing", "Default"));
  EXPECT_FALSE(ReadIniFile("/nonexistent/config.ini"));
}

}  // namespace
}  // namespace zelvo
