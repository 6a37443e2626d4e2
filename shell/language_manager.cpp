/*
 * Chooses the program's language and holds that language's texts in memory. The current language
 * must be settled before LoadTexts runs, because the text file's name is built from it; the
 * constructor and SetLanguage both keep that order. SetLanguage goes through the user's settings
 * file and reads the choice back from it, rather than setting the member directly.
 */
#include "shell/language_manager.h"

#include <fstream>
#include <system_error>

#include "shell/ini_file.h"
#include "shell/program_folders.h"

namespace zelvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultLanguage = "English";
constexpr size_t kLanguageNameChars = 63;

// The settings file: lines of [Languages] of at most 127 characters.
constexpr IniLimits kSettingsLimits{127, 10239, 255, 1023};
// A language file: key lines of at most 1023 characters.
constexpr IniLimits kLanguageLimits{1023, 10239, 255, 1023};

// Returns an empty string for a missing file, a missing key and an unusable name alike, so that
// LoadDefaultLanguage moves on to its next source.
std::string ReadDefault(const fs::path& path) {
  const auto settings = ReadIniFile(path, kSettingsLimits);
  if (!settings) return {};
  const auto value = settings->Value("DefaultLanguage", "Default");
  if (!value || !IsUsableLanguageName(*value)) return {};
  return *value;
}

}  // namespace

bool IsUsableLanguageName(std::string_view name) {
  // The length is counted in bytes, so letters outside ASCII use up more of it.
  if (name.empty() || name.size() > kLanguageNameChars || name == "." || name == "..") return false;
  for (const char c : name) {
    // A separator could lead out of the language folder, and a line break would split the line
    // SetLanguage writes. The cast matters where char is signed: UTF-8 bytes from 0x80 up would be
    // negative and count as control characters.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

LanguagePaths DefaultLanguagePaths() {
  const fs::path& data = ProgramDataFolder();
  return {data / "config.ini", data / "Languages", UserConfigFolder() / "config.ini"};
}

CLanguageManager::CLanguageManager(LanguagePaths paths) : paths_(std::move(paths)) {
  LoadDefaultLanguage();
  LoadLanguageList();
  LoadTexts();
}

void CLanguageManager::LoadDefaultLanguage() {
  currentLanguage_ = ReadDefault(paths_.userConfigPath);
  if (currentLanguage_.empty()) currentLanguage_ = ReadDefault(paths_.configPath);
  if (currentLanguage_.empty()) currentLanguage_ = kDefaultLanguage;
}

void CLanguageManager::LoadLanguageList() {
  const auto settings = ReadIniFile(paths_.configPath, kSettingsLimits);
  if (!settings) return;
  if (const IniSection* section = settings->Find("Languages")) {
    // Only appends, so a second call would list each language twice.
    for (const auto& entry : section->entries) languages_.push_back({entry.key, entry.value});
  }
}

bool CLanguageManager::LoadTexts() {
  texts_.clear();
  const auto file = ReadIniFile(paths_.languageFolder / (currentLanguage_ + ".ini"), kLanguageLimits);
  if (!file) return true;
  for (const auto& section : file->sections) {
    // These keys compare case-sensitively, unlike IniDocument::Find; a section is stored under its
    // first spelling in the file.
    TextSection& texts = texts_[section.name];
    for (const auto& entry : section.entries) texts.emplace(entry.key, entry.value);  // first one wins
  }
  return true;
}

bool CLanguageManager::SetLanguage(std::string_view name) {
  if (!IsUsableLanguageName(name)) return false;
  std::error_code error;
  // A failure here is not tested, as opening the file below then fails as well.
  fs::create_directories(paths_.userConfigPath.parent_path(), error);
  // Written beside and renamed over, so a reader never sees half a file.
  fs::path temporary = paths_.userConfigPath;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // Replaces the user's file as a whole; nothing else in it is kept.
    out << "[DefaultLanguage]\nDefault=" << name << "\n";
    // Closing flushes the buffer, so a full disk may show only now; the test has to follow it.
    out.close();
    if (!out) {
      fs::remove(temporary, error);
      return false;
    }
  }
  fs::rename(temporary, paths_.userConfigPath, error);
  if (error) {
    fs::remove(temporary, error);
    return false;
  }
  LoadDefaultLanguage();
  LoadTexts();
  return true;
}

TextSection& CLanguageManager::GetSection(std::string_view section) {
  auto found = texts_.find(section);
  // Map nodes do not move, so adding a section leaves references handed out earlier valid.
  if (found == texts_.end()) found = texts_.emplace(std::string(section), TextSection{}).first;
  return found->second;
}

CLanguageManager& GetLanguageManager() {
  static CLanguageManager manager(DefaultLanguagePaths());
  return manager;
}

}  // namespace zelvo
