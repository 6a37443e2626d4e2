// The language files the program ships: every language the settings list is
// there, holds every key the code looks up, the same control keys as English,
// and the same printf conversions wherever a text serves as a format.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "shell/ini_file.h"
#include "shell/message_keys.h"

namespace zelvo {
namespace {

const std::filesystem::path kTexts = std::filesystem::path(ZELVO_SOURCE_DIR) / "ui";

// The conversions of a printf format, e.g. "%s%d" for "Selected: %s in %d files".
std::string Conversions(const std::string& text) {
  std::string found;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t end = i + 1;
    while (end < text.size() && std::string_view("-+ #0123456789.lhjztIL").find(text[end]) != std::string_view::npos) {
      ++end;
    }
    if (end < text.size() && text[end] != '%') found += text.substr(i, end - i + 1);
    i = end;
  }
  return found;
}

std::set<std::string> Keys(const IniSection* section) {
  std::set<std::string> keys;
  if (section != nullptr) {
    for (const auto& entry : section->entries) keys.insert(entry.key);
  }
  return keys;
}

TEST(LanguageFiles, ConversionsAreFound) {
  EXPECT_EQ(Conversions("Selected: %s in %d files"), "%s%d");
  EXPECT_EQ(Conversions("100%% done, %-5lu left"), "%-5lu");
  EXPECT_EQ(Conversions("no format"), "");
}

TEST(LanguageFiles, EveryListedLanguageIsComplete) {
  const auto config = ReadIniFile(kTexts / "config.ini");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Value("DefaultLanguage", "Default"), "English");
  const IniSection* languages = config->Find("Languages");
  ASSERT_NE(languages, nullptr);
  ASSERT_GE(languages->entries.size(), 2u);

  const auto english = ReadIniFile(kTexts / "languages" / "English.ini");
  ASSERT_TRUE(english);
  for (const auto& language : languages->entries) {
    SCOPED_TRACE(language.key);
    const auto file = ReadIniFile(kTexts / "languages" / (language.key + ".ini"));
    ASSERT_TRUE(file) << "no file for a listed language";

    for (const auto& [key, conversions] : kMessageKeys) {
      const auto text = file->Value("Messages", key);
      ASSERT_TRUE(text && !text->empty()) << "missing text " << key;
      EXPECT_EQ(Conversions(*text), conversions) << key << ": " << *text;
    }
    for (const auto section : kControlSections) {
      ASSERT_NE(file->Find(section), nullptr) << section;
      EXPECT_EQ(Keys(file->Find(section)), Keys(english->Find(section))) << section;
    }
    // No key twice in a section: the second line would silently lose.
    for (const auto& section : file->sections) {
      EXPECT_EQ(Keys(&section).size(), section.entries.size()) << "a key twice in " << section.name;
    }
  }
}

// Each language calls a thing by one name: wherever the English texts name
// it, the translation uses its one word for it.
TEST(LanguageFiles, OneThingHasOneName) {
  struct Term {
    const char* language;
    const char* english;  // lower case
    const char* translated;
  };
  const Term terms[] = {{"German", "deep scan", "Tiefensuche"}, {"German", "disk image", "Datenträgerabbild"},
                        {"German", "file type", "Dateityp"}};
  const auto english = ReadIniFile(kTexts / "languages" / "English.ini");
  ASSERT_TRUE(english);
  for (const Term& term : terms) {
    const auto file = ReadIniFile(kTexts / "languages" / (std::string(term.language) + ".ini"));
    ASSERT_TRUE(file) << term.language;
    for (const auto& section : english->sections) {
      for (const auto& entry : section.entries) {
        std::string lower = entry.value;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find(term.english) == std::string::npos) continue;
        const auto text = file->Value(section.name, entry.key);
        ASSERT_TRUE(text) << section.name << "/" << entry.key;
        EXPECT_NE(text->find(term.translated), std::string::npos)
            << term.language << " " << section.name << "/" << entry.key << " names \"" << term.english
            << "\" otherwise: " << *text;
      }
    }
  }
}

// Qt's own dialogs follow the program's language by the locale its file names.
TEST(LanguageFiles, EveryLanguageNamesItsLocale) {
  const auto config = ReadIniFile(kTexts / "config.ini");
  ASSERT_TRUE(config);
  for (const auto& language : config->Find("Languages")->entries) {
    const auto file = ReadIniFile(kTexts / "languages" / (language.key + ".ini"));
    ASSERT_TRUE(file) << language.key;
    const auto locale = file->Value("Language", "Locale");
    ASSERT_TRUE(locale && locale->size() >= 2) << language.key;
  }
}

}  // namespace
}  // namespace zelvo
