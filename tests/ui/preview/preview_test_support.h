// Shared pieces of the preview tests: the shipped English texts, fake
// players, real pictures and videos made with ImageMagick and ffmpeg, and a
// raw medium that holds them for the carving engine.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engines/api/found_file_record.h"
#include "ui/preview/preview_session.h"
#include "ui/toolkit/window/section_texts.h"

namespace zelvo::ui::test {

// The texts of ui/languages/English.ini.
TextSource EnglishTexts();
QString EnglishText(const char* key);

// A message box the session asked for.
struct ToldMessage {
  int kind = -1;
  QString text;
};

// Session options for a test: the given player, English texts, preview
// folders under `folderParent`, messages collected into `told`.
CPreviewSession::Options TestOptions(const std::filesystem::path& folderParent, const PlayerSettings& player,
                                     std::vector<ToldMessage>* told);

// Writes an executable shell script `name` into `dir` whose body is `body`;
// "$ARGS" in the body is replaced by the path of a file that receives the
// script's arguments, one per NUL-terminated entry (see ReadArguments).
std::filesystem::path WriteFakePlayer(const std::filesystem::path& dir, const std::string& name,
                                      const std::string& body);
std::filesystem::path FakeArgumentsFile(const std::filesystem::path& player);
std::vector<std::string> ReadArguments(const std::filesystem::path& file);

// A file record of `name` (a folder when `folder`).
FoundFileRecord MakeRecord(const std::string& name, bool folder = false, uint64_t size = 0);

// Runs a tool (no shell); true when it exited with 0.
bool Run(const std::vector<std::string>& argv, std::string* output = nullptr);

// An extraction that copies `source` to "tmp.<ext>" in `dir`, as an
// engine writes its temporary file, and reports it finished.
PreviewExtraction CopyExtraction(const std::filesystem::path& source, const std::filesystem::path& dir);

// A host like the results page's preview column: a "PreviewEdit" control
// of `size` with the pane inside.
struct PreviewHost {
  explicit PreviewHost(QSize size = {320, 380});
  ~PreviewHost();
  QWidget* window;
  QWidget* previewEdit;
};

}  // namespace zelvo::ui::test
