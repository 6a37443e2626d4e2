#include "ui/preview/preview_session.h"

#include <QTimer>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engines/deep/saved_scans.h"
#include "shell/language_manager.h"
#include "shell/player_processes.h"
#include "ui/preview/picture_pane.h"
#include "ui/preview/player_launch.h"
#include "ui/toolkit/popup/message_box.h"

namespace zelvo::ui {
namespace fs = std::filesystem;
namespace {

constexpr int32_t kPreviewBufferBytes = 0x1400000;  // 20 MiB
constexpr int kCloseFinished = 1;
constexpr int kCloseCancelled = 2;

// The program's own data folder, cleared of what a crashed run left there
// (one copy of the program runs at a time).
fs::path PreviewFolderParent(const fs::path& chosen) {
  // A folder chosen by the caller is used without clearing old preview folders from it.
  if (!chosen.empty()) return chosen;
  const fs::path parent = ApplicationDataFolder();
  RemoveStalePreviewFolders(parent);
  return parent;
}

// The player's window: 16 : 9, half the program's window wide (at least 320
// across), centred over it, in the device pixels the player counts in.
PlayerPlace PlaceOver(const QWidget* owner) {
  if (owner == nullptr || !owner->window()->isVisible()) return {};
  const QWidget* window = owner->window();
  const QRect frame = window->frameGeometry();
  const int width = std::min(frame.width(), std::max(320, frame.width() / 2));
  const int height = std::min(frame.height(), width * 9 / 16);
  const QPoint corner = frame.center() - QPoint(width / 2, height / 2);
  const qreal ratio = window->devicePixelRatioF();
  return {int(corner.x() * ratio), int(corner.y() * ratio), int(width * ratio), int(height * ratio)};
}

}  // namespace

PreviewExtraction DirectExtraction(IFileRecoveryParse& engine) {
  // The engine is captured by reference and must outlive the returned function. The buffer lives
  // only for the call, so just the temporary path reaches the caller.
  return [&engine](const FoundFileRecord& record, fs::path& tempPath) {
    std::vector<uint8_t> buffer(kPreviewBufferBytes);
    int32_t size = kPreviewBufferBytes;
    tempPath.clear();
    const int32_t result = engine.ExtractPreview(record, tempPath, buffer.data(), size, nullptr);
    return result == 0 ? kCloseFinished : kCloseCancelled;
  };
}

// `folder_` is built from `options_`, which works because `options_` is declared before it;
// members are initialised in declaration order.
CPreviewSession::CPreviewSession(QWidget* owner, Options options)
    : QObject(owner),
      owner_(owner),
      options_(std::move(options)),
      folder_(PreviewFolderParent(options_.folderParent)) {}

CPreviewSession::~CPreviewSession() = default;

QString CPreviewSession::Text(const char* key) const {
  return options_.texts ? SectionText(options_.texts("Messages"), key) : QString();
}

void CPreviewSession::Tell(int kind, const QString& text) {
  if (options_.messages) {
    options_.messages(kind, text);
  } else {
    ShowMessageBox(kind, owner_, text, options_.texts);
  }
}

void CPreviewSession::ShowPreview(QWidget* previewEdit, const FoundFileRecord& record,
                                  const PreviewExtraction& extraction) {
  // BeginPreview runs first, so the pane is cleared even when there is no extraction to call.
  if (!BeginPreview(previewEdit, record) || !extraction) return;
  fs::path tempPath;
  if (extraction(record, tempPath) != kCloseFinished) return;
  ShowExtracted(previewEdit, record, tempPath);
}

bool CPreviewSession::BeginPreview(QWidget* previewEdit, const FoundFileRecord& record) {
  CPicturePane* pane = PicturePaneOf(previewEdit);
  if (pane != nullptr) pane->Clear();
  if (!record.folder()) return true;
  if (pane != nullptr) pane->ShowText(Text("MSG0904"));
  return false;
}

void CPreviewSession::ShowExtracted(QWidget* previewEdit, const FoundFileRecord& record, const fs::path& tempPath) {
  if (tempPath.empty()) return;  // a type without a preview: the data went into the buffer
  const PreviewKind kind = PreviewKindOfName(record.Name());
  int error = 0;
  fs::path adopted = folder_.Adopt(tempPath, record.Name(), error);
  // Without a private folder the engine's own temporary file (mode 0600) is used.
  if (adopted.empty() && fs::exists(tempPath)) adopted = tempPath;
  if (IsMediaKind(kind)) {
    // With nothing to play, the earlier media copy and its path are kept.
    if (adopted.empty()) return;
    // One media copy at a time; a player still using the earlier one keeps its open file.
    if (mediaPath_ != adopted) folder_.Remove(mediaPath_);
    mediaPath_ = adopted;
    Play(adopted);
    return;
  }
  CPicturePane* pane = PicturePaneOf(previewEdit);
  // The comparison spares a file that is about to be shown again. An earlier path outside the
  // private folder is ignored by Remove.
  if (picturePath_ != adopted) folder_.Remove(picturePath_);
  picturePath_ = adopted;
  if (pane == nullptr) return;
  if (adopted.empty()) {
    pane->ShowText(Text("MSG0905"));
    return;
  }
  pane->ShowPicture(QString::fromStdString(adopted.string()), Text("MSG0905"), options_.pictureLimits);
}

PlayerPlace CPreviewSession::PlayerPlaceNow() const { return PlaceOver(owner_); }

void CPreviewSession::Play(const fs::path& file) {
  const SpawnedPlayer player = SpawnPlayer(options_.player, file, PlayerPlaceNow());
  if (player.pid <= 0) {
    const int error = player.error;
    emit PlayerMissing(error);
    const QString format = Text("MSG0906");
    const QByteArray program = QByteArray::fromStdString(options_.player.program);
    const QString text = format.isEmpty() ? QString::fromUtf8(program)
                                          : QString::asprintf(format.toUtf8().constData(), program.constData());
    // Shown once this handler has returned, as the player's own failure is.
    QTimer::singleShot(0, this, [this, text] { Tell(kMessageError, text); });
    return;
  }
  RegisterPlayerProcess(player.pid);
  auto* watch = new CPlayerWatch(player, options_.player, this);
  const qint64 pid = player.pid;
  connect(watch, &CPlayerWatch::Concluded, this, [this, pid, watch](bool started) {
    if (started) {
      emit PlayerStarted(pid);
      return;
    }
    emit PlayerFailed(pid);
    // A player without a sound output says so: the file is not to blame.
    const bool noSound = watch->noSoundOutput();
    QTimer::singleShot(0, this, [this, noSound] {
      if (noSound) Tell(kMessageError, Text("MSG0921"));
      else Tell(kMessageInformation, Text("MSG1207"));
    });
  });
  connect(watch, &CPlayerWatch::Ended, watch, [watch] {
    if (watch->concluded()) watch->deleteLater();
  });
  connect(watch, &CPlayerWatch::Concluded, watch, [watch] {
    if (watch->ended()) watch->deleteLater();
  });
  emit PlayerLaunched(pid);
}

}  // namespace zelvo::ui
