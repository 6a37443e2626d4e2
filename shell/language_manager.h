// The texts the program shows, by section and key, in the user's language.
// The settings file "config.ini" names the installed languages and the
// default one; the user's choice is kept in a config.ini of their own that is
// read over the shipped file. Each language is "Languages/<name>.ini".
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// One line of the "Languages" section: the file's base name and the caption
// the language menu shows.
struct LanguageEntry {
  std::string name;
  std::string caption;
};

// Texts of one section by key. Looking up a missing key with operator[]
// inserts it with an empty text, which is what every window shows then.
using TextSection = std::map<std::string, std::string, std::less<>>;

struct LanguagePaths {
  std::filesystem::path configPath;      // shipped settings, never written
  std::filesystem::path languageFolder;  // holds <name>.ini
  std::filesystem::path userConfigPath;  // the user's choice, read first, written by SetLanguage
};

// The shipped files in ProgramDataFolder() and the user's file in UserConfigFolder().
LanguagePaths DefaultLanguagePaths();

class CLanguageManager {
 public:
  // Reads the settings, the language list and the texts of the current language.
  explicit CLanguageManager(LanguagePaths paths);

  // currentLanguage = [DefaultLanguage] Default of the user's file, else of the
  // shipped one, else "English".
  void LoadDefaultLanguage();
  // Appends one entry per line of the shipped [Languages] section.
  void LoadLanguageList();
  // Replaces every text with those of the current language's file. The first
  // line of a key within a section wins. A missing file leaves no texts.
  bool LoadTexts();
  // Saves the choice in the user's settings and reloads the texts. False (and
  // nothing changed) for a name that cannot be a file name or when the
  // user's settings cannot be written.
  bool SetLanguage(std::string_view name);

  std::string GetCurrentLanguage() const { return currentLanguage_; }
  const std::vector<LanguageEntry>& GetLanguages() const { return languages_; }
  // The section, created empty when the language has none. References stay
  // valid until the next LoadTexts.
  TextSection& GetSection(std::string_view section);
  const std::map<std::string, TextSection, std::less<>>& Texts() const { return texts_; }
  const LanguagePaths& Paths() const { return paths_; }

 private:
  LanguagePaths paths_;
  std::string currentLanguage_;
  std::vector<LanguageEntry> languages_;
  std::map<std::string, TextSection, std::less<>> texts_;
};

// The process-wide manager, built on first use from DefaultLanguagePaths().
// Only the user-interface thread uses it.
CLanguageManager& GetLanguageManager();

// True for a name that can stand as the base name of a language file.
bool IsUsableLanguageName(std::string_view name);

}  // namespace zelvo
