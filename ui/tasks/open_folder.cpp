#include "ui/tasks/open_folder.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include "ui/tasks/task_texts.h"
#include "ui/toolkit/popup/message_box.h"

namespace zelvo::ui {

bool OpenFolderOrSay(QWidget* owner, const std::filesystem::path& folder) {
  const QString path = QString::fromStdString(folder.string());
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return true;
  const QString text = FillPlaceholders(SectionText(LanguageTexts()("Messages"), "MSG1131"),
                                        {QDir::toNativeSeparators(path)});
  ShowMessageBox(kMessageInformation, owner, text, LanguageTexts());
  return false;
}

}  // namespace zelvo::ui
