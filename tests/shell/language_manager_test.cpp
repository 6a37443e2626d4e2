#include "shell/language_manager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/program_folders.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class LanguageManagerTest : public ::testing::Test {
 protected:
  LanguageManagerTest() {
    paths_ = {dir_ / "share/config.ini", dir_ / "share/Languages", dir_ / "home/config.ini"};
    WriteText(paths_.configPath,
              "[DefaultLanguage]\nDefault=English\n[Languages]\nEnglish=English\nGerman=Deutsch\nKlingon\n" +
                  std::string(200, 'L') + "=long\n");
    WriteText(paths_.languageFolder / "English.ini",
              "[MainWnd]\nBtnScan=Scan\nBtnScan=Later\n[Messages]\nMSG0701=Scanning drive %c:\n[MainWnd]\nBtnNext=Next\n");
    // UTF-16LE with its byte-order mark, as another editor may save it.
    std::string german = "\xFF\xFE";
    for (const char16_t unit : std::u16string(u"[MainWnd]\r\nBtnScan=Durchsuchen\r\nBtnPrev=Zur\u00FCck\r\n")) {
      german += static_cast<char>(unit & 0xFF);
      german += static_cast<char>(unit >> 8);
    }
    WriteText(paths_.languageFolder / "German.ini", german);
  }

  test::TempDir dir_;
  LanguagePaths paths_;
};

TEST_F(LanguageManagerTest, LoadsListDefaultAndTextsFirstLineWinning) {
  CLanguageManager manager(paths_);
  EXPECT_EQ(manager.GetCurrentLanguage(), "English");
  ASSERT_EQ(manager.GetLanguages().size(), 4u);
  EXPECT_EQ(manager.GetLanguages()[1].name, "German");
  EXPECT_EQ(manager.GetLanguages()[1].caption, "Deutsch");
  EXPECT_EQ(manager.GetLanguages()[2].name, "Klingon");  // a line without '='
  EXPECT_EQ(manager.GetLanguages()[2].caption, "Klingon");
  EXPECT_EQ(manager.GetLanguages()[3].name, std::string(127, 'L'));  // cut at 127 characters

  TextSection& main = manager.GetSection("MainWnd");
  EXPECT_EQ(main["BtnScan"], "Scan");
  EXPECT_EQ(main["BtnNext"], "Next");  // a repeated section adds its keys
  EXPECT_EQ(manager.GetSection("Messages")["MSG0701"], "Scanning drive %c:");

  // A missing key and a missing section read as empty and are then present.
  EXPECT_EQ(manager.GetSection("Messages")["MSG9999"], "");
  EXPECT_EQ(manager.GetSection("Messages").count("MSG9999"), 1u);
  EXPECT_TRUE(manager.GetSection("NoSuchWnd").empty());
}

TEST_F(LanguageManagerTest, SetLanguageSavesTheChoiceForTheUserOnly) {
  const auto shippedBefore = test::ReadFileBytes(paths_.configPath);
  {
    CLanguageManager manager(paths_);
    ASSERT_TRUE(manager.SetLanguage("German"));
    EXPECT_EQ(manager.GetCurrentLanguage(), "German");
    EXPECT_EQ(manager.GetSection("MainWnd")["BtnPrev"], "Zur\xC3\xBC" "ck");
    EXPECT_EQ(manager.GetSection("Messages")["MSG0701"], "");  // not in the German file
  }
  EXPECT_EQ(test::ReadFileBytes(paths_.configPath), shippedBefore);
  EXPECT_EQ(fs::status(paths_.userConfigPath).permissions() & fs::perms::others_write, fs::perms::none);

  // The next start reads the user's choice over the shipped default.
  CLanguageManager again(paths_);
  EXPECT_EQ(again.GetCurrentLanguage(), "German");
  EXPECT_EQ(again.GetSection("MainWnd")["BtnScan"], "Durchsuchen");

  // Names that could leave the language folder are refused and change nothing.
  for (const char* name : {"../etc/passwd", "", "..", "a\nb", "x/y"}) {
    EXPECT_FALSE(again.SetLanguage(name)) << name;
  }
  EXPECT_EQ(again.GetCurrentLanguage(), "German");
}

TEST_F(LanguageManagerTest, MissingFilesGiveDefaultsAndNoTexts) {
  // An unknown language in the user's file: its file is missing, so no texts.
  WriteText(paths_.userConfigPath, "[DefaultLanguage]\nDefault=French\n");
  CLanguageManager french(paths_);
  EXPECT_EQ(french.GetCurrentLanguage(), "French");
  EXPECT_TRUE(french.Texts().empty());
  EXPECT_EQ(french.GetSection("MainWnd")["BtnScan"], "");

  // No settings at all: English and an empty language list.
  CLanguageManager bare({dir_ / "none/config.ini", dir_ / "none/Languages", dir_ / "none/user.ini"});
  EXPECT_EQ(bare.GetCurrentLanguage(), "English");
  EXPECT_TRUE(bare.GetLanguages().empty());
  EXPECT_TRUE(bare.Texts().empty());
}

TEST(ProgramFolders, TextsBesideTheExecutableOrInstalled) {
  test::TempDir dir;
  WriteText(dir / "usr/share/zelvo-video-recovery/config.ini", "");
  fs::create_directories(dir / "usr/bin");
  EXPECT_EQ(ProgramDataFolderFor(dir / "usr/bin"), dir / "usr/share/zelvo-video-recovery");
  WriteText(dir / "usr/bin/config.ini", "");  // a build tree: the files beside it win
  EXPECT_EQ(ProgramDataFolderFor(dir / "usr/bin"), dir / "usr/bin");
  EXPECT_EQ(ProgramDataFolderFor(dir / "elsewhere"), dir / "elsewhere");

  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
  EXPECT_EQ(DefaultLanguagePaths().userConfigPath, dir / "cfg/ZelvoVideoRecovery/config.ini");
  old != nullptr ? ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace zelvo
