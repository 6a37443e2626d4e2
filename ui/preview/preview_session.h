// The preview of the results page, as the results browser calls it.
//
// The main window owns one CPreviewSession for its life. On "itemselect" of
// "FileList" it calls
//
//   session.ShowPreview(previewEdit, record, extraction);
//
// where `extraction` runs the preview task window (CPreviewProcessWnd, which
// calls the engine's ExtractPreview on its worker) and returns its close
// code with the temporary path it filled; DirectExtraction(engine) does the
// same without a window. What follows:
// - a folder row shows "MSG0904" and nothing is extracted;
// - a close code other than 1, or a type without a preview, leaves the pane empty;
// - a picture is moved into the session's private folder and decoded off
//   the user-interface thread into the pane, "MSG0905" when it cannot be
//   shown (undecodable, or 2 × 2 pixels or smaller);
// - audio and video are moved there too and handed to the external player
//   (PlayerSettings); playback counts as started at the player's first '%',
//   else an information box shows "MSG1207" (or, when the player said it
//   could not open a sound output, an error box "MSG0921" that says so); its
//   window opens over the owner's window; a player that cannot be started
//   gives an error box naming its setting ("MSG0906"). Players are registered
//   with the shell, which ends them at exit by process id.
// Destroying the session removes its private folder: the picture shown last
// and the media file played last (a player still running keeps its open copy).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "engines/api/found_file_record.h"
#include "engines/api/recovery_engine.h"
#include "ui/preview/picture_decode.h"
#include "ui/preview/player_settings.h"
#include "ui/preview/preview_folder.h"
#include "ui/preview/preview_kind.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/window/section_texts.h"

namespace zelvo::ui {

class CPicturePane;

// Extracts `record` into a temporary file, filling `tempPath` (left empty
// when the data went into a buffer only), and returns the close code of the
// preview task window: 1 finished, 2 cancelled or failed.
using PreviewExtraction = std::function<int(const FoundFileRecord& record, std::filesystem::path& tempPath)>;

// ExtractPreview of `engine` on the calling thread, into a 20 MiB buffer.
PreviewExtraction DirectExtraction(IFileRecoveryParse& engine);

class CPreviewSession : public QObject {
  Q_OBJECT
 public:
  // Shows a message box of `kind` (MessageBoxKind) with `text`.
  using MessageSink = std::function<void(int kind, const QString& text)>;

  struct Options {
    PlayerSettings player = LoadPlayerSettings();
    // Empty: the application-data folder, where preview folders that an
    // earlier run left are removed first.
    std::filesystem::path folderParent;
    TextSource texts = LanguageTexts();
    MessageSink messages;                // empty: skinned boxes over the owner
    PictureLimits pictureLimits{};
  };

  explicit CPreviewSession(QWidget* owner, Options options);
  explicit CPreviewSession(QWidget* owner) : CPreviewSession(owner, Options{}) {}
  ~CPreviewSession() override;

  // The whole "itemselect" handling (see above).
  void ShowPreview(QWidget* previewEdit, const FoundFileRecord& record, const PreviewExtraction& extraction);

  // Its steps, for a caller that runs the extraction in its own way:
  // clears the pane; a folder shows "MSG0904" and gives false (extract nothing).
  bool BeginPreview(QWidget* previewEdit, const FoundFileRecord& record);
  // After an extraction that finished: shows or plays the temporary file.
  void ShowExtracted(QWidget* previewEdit, const FoundFileRecord& record, const std::filesystem::path& tempPath);

  // Where the next player's window goes: over the owner's window.
  PlayerPlace PlayerPlaceNow() const;

  const std::filesystem::path& folder() const { return folder_.path(); }
  const std::filesystem::path& picturePath() const { return picturePath_; }
  const std::filesystem::path& mediaPath() const { return mediaPath_; }

 signals:
  // A player was started (pid) / printed its first '%' / ended without one.
  void PlayerLaunched(qint64 pid);
  void PlayerStarted(qint64 pid);
  void PlayerFailed(qint64 pid);
  // The player could not be started at all (errno).
  void PlayerMissing(int error);

 private:
  QString Text(const char* key) const;
  void Tell(int kind, const QString& text);
  void Play(const std::filesystem::path& file);

  QPointer<QWidget> owner_;
  Options options_;
  CPreviewFolder folder_;
  std::filesystem::path picturePath_;
  std::filesystem::path mediaPath_;
};

}  // namespace zelvo::ui
