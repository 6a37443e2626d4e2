/*
 * Builds what the preview tests run a session with: options that take texts from the language
 * files and record messages, shell scripts standing in for a player, and an extraction that copies
 * a ready file. A script from WriteFakePlayer can dump its arguments to a file beside it, which
 * ReadArguments splits again at the NUL bytes. The language manager is made once per process, and
 * the text sources handed out share it.
 */
#include "tests/ui/preview/preview_test_support.h"

#include <sys/stat.h>

#include <QVBoxLayout>
#include <fstream>
#include <memory>
#include <sstream>

#include "shell/language_manager.h"
#include "tests/support/test_support.h"

namespace zelvo::ui::test {
namespace fs = std::filesystem;

TextSource EnglishTexts() {
  // Being static, the manager outlives the returned lambda, which uses it without a capture. The
  // user config path points nowhere, so the settings of whoever runs the tests stay out.
  static const std::unique_ptr<CLanguageManager> manager = [] {
    const fs::path texts = ZELVO_TEXTS_DIR;
    return std::make_unique<CLanguageManager>(
        LanguagePaths{texts / "config.ini", texts / "languages", "/nonexistent/zelvo-user-config.ini"});
  }();
  return [](const std::string& sectionName) {
    SectionTexts section;
    for (const auto& [key, text] : manager->GetSection(sectionName)) section.emplace_back(key, text);
    return section;
  };
}

QString EnglishText(const char* key) { return SectionText(EnglishTexts()("Messages"), key); }

CPreviewSession::Options TestOptions(const fs::path& folderParent, const PlayerSettings& player,
                                     std::vector<ToldMessage>* told) {
  CPreviewSession::Options options;
  options.player = player;
  options.folderParent = folderParent;
  options.texts = EnglishTexts();
  // Captures the pointer, not the vector: `told` must outlive the session. With a null pointer
  // messages are dropped.
  options.messages = [told](int kind, const QString& text) {
    if (told != nullptr) told->push_back({kind, text});
  };
  return options;
}

fs::path FakeArgumentsFile(const fs::path& player) { return fs::path(player.string() + ".args"); }

fs::path WriteFakePlayer(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path script = dir / name;
  std::string text = body;
  const std::string marker = "$ARGS";
  const std::string args = "'" + FakeArgumentsFile(script).string() + "'";
  // The search resumes behind the inserted path, so a path that itself contains "$ARGS" is not
  // replaced again and the loop ends.
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + args.size())) {
    text.replace(at, marker.size(), args);
  }
  // The temporary stream closes with this statement, so the script is completely written before
  // anyone can start it.
  std::ofstream(script) << "#!/bin/sh\n" << text << "\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

// An empty argument keeps its place: "a", NUL, NUL, "b", NUL gives "a", "" and "b". A file that
// can't be opened gives an empty list.
std::vector<std::string> ReadArguments(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

FoundFileRecord MakeRecord(const std::string& name, bool folder, uint64_t size) {
  FoundFileRecord record = EmptyRecord();
  record.SetName(name);
  record.isFolder = folder ? 1 : 0;
  record.state = 1;
  record.size = size;
  return record;
}

bool Run(const std::vector<std::string>& argv, std::string* output) {
  const zelvo::test::ToolResult result = zelvo::test::RunTool(argv);
  if (output != nullptr) *output = result.output;
  return result.exitCode == 0;
}

PreviewExtraction CopyExtraction(const fs::path& source, const fs::path& dir) {
  return [source, dir](const FoundFileRecord& record, fs::path& tempPath) {
    const PreviewKind kind = PreviewKindOfName(record.Name());
    // A name of no previewable kind still returns 1, but leaves tempPath untouched; only a failed
    // copy returns 2.
    if (kind == PreviewKind::kOther) return 1;
    tempPath = dir / (IsMediaKind(kind) ? "tmp.avi" : "tmp.jpg");
    std::error_code ec;
    fs::copy_file(source, tempPath, fs::copy_options::overwrite_existing, ec);
    return ec ? 2 : 1;
  };
}

PreviewHost::PreviewHost(QSize size) : window(new QWidget), previewEdit(new QWidget) {
  window->setObjectName(QStringLiteral("PreviewColumn"));
  previewEdit->setObjectName(QStringLiteral("PreviewEdit"));
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(previewEdit);
  window->resize(size);
  window->show();
}

// The layout made previewEdit a child of the window, so this deletes both.
PreviewHost::~PreviewHost() { delete window; }

}  // namespace zelvo::ui::test
