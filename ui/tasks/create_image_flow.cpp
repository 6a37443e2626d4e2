/*
 * Asks for a destination, judges it and asks again until one is accepted or the user gives up,
 * then runs the copy in a modal task window. The refusal text doubles as the verdict: an empty
 * string ends the loop, other text is shown as the reason. The image window is not made before a
 * path has passed.
 */
#include "ui/tasks/create_image_flow.h"

#include <QFileDialog>
#include <QStandardPaths>
#include <QThread>

#include "ui/tasks/create_image_process_wnd.h"
#include "ui/tasks/scan_process_wnd.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/popup/message_box.h"

namespace zelvo::ui {
namespace {

QString MessageText(const std::string& key) { return SectionText(LanguageTexts()("Messages"), key); }

}  // namespace

QString ImageDestinationRefusal(const ImageSource& source, const std::filesystem::path& destination) {
  const DestinationVerdict verdict = CheckImageDestination(source, destination);
  if (verdict.accepted) return {};
  if (!verdict.messageKey.empty()) return MessageText(verdict.messageKey);
  // A refusal without a text of its own (the destination is a folder, ...):
  // the general failure text, with the reason behind it.
  return MessageText("MSG0217") + QStringLiteral("\n\n") + QString::fromStdString(verdict.detail);
}

// A custom askPath must in the end give an acceptable path or an empty one, since a refused path
// is asked for again without limit.
std::optional<std::filesystem::path> RunCreateImage(QWidget* owner, const ImageSource& source,
                                                    const QString& defaultName,
                                                    const std::function<QString()>& askPath) {
  const auto ask = [&]() -> QString {
    if (askPath) return askPath();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    QFileDialog dialog(owner, QString(), folder + QLatin1Char('/') + defaultName);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(MessageText("MSG1304") + QStringLiteral(" (*.img)"));
    // A name typed without an extension gets this one: "disk" becomes "disk.img".
    dialog.setDefaultSuffix(QStringLiteral("img"));
    // False keeps the dialog's own question before an existing file is overwritten.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                  : QString();
  };
  std::filesystem::path destination;
  for (;;) {
    const QString chosen = ask();
    // A cancelled dialog and an empty askPath answer both end here, before the copy begins.
    if (chosen.isEmpty()) return std::nullopt;
    destination = chosen.toStdString();
    const QString refusal = ImageDestinationRefusal(source, destination);
    if (refusal.isEmpty()) break;
    ShowMessageBox(kMessageInformation, owner, refusal, LanguageTexts());
  }
  CCreateImageProcessWnd window(source, destination);
  window.Create(owner, kScanWndWidth, kScanWndHeight);
  if (window.ShowModal() == kTaskNoEngine) {
    QThread::msleep(100);
    ShowMessageBox(kMessageInformation, owner, MessageText("MSG0217"), LanguageTexts());
  }
  if (ShowMessageBox(kMessageQuestion, owner, MessageText("MSG0214"), LanguageTexts()) == kCloseOk) return destination;
  return std::nullopt;
}

}  // namespace zelvo::ui
