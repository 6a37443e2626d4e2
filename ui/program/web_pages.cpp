/*
 * Looks up a page's address in the process-wide links and hands it to the desktop, with a message
 * box as the fallback.
 */
#include "ui/program/web_pages.h"

#include <QDesktopServices>

#include "shell/web_links.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/popup/message_box.h"

namespace zelvo {

bool OpenWebAddress(const QUrl& address) {
  if (!address.isValid() || (address.scheme() != QLatin1String("https") && address.scheme() != QLatin1String("http"))) {
    return false;
  }
  return QDesktopServices::openUrl(address);
}

namespace {

QUrl AddressOf(WebPage page) {
  const CWebLinks& links = GetWebLinks();
  const std::string& address = page == WebPage::About     ? links.aboutUrl
                               : page == WebPage::Support ? links.supportUrl
                                                          : links.guideUrl;  // the guide serves the FAQ too
  // Strict parsing turns a malformed address into an invalid QUrl, which OpenWebAddress refuses.
  return QUrl(QString::fromStdString(address), QUrl::StrictMode);
}

}  // namespace

bool OpenWebPage(WebPage page) { return OpenWebAddress(AddressOf(page)); }

bool OpenWebPageOrSay(WebPage page, QWidget* owner) {
  // False covers a refused address as well as a desktop that could not open it, so the box appears
  // for both.
  if (OpenWebPage(page)) return true;
  const QString text = ui::FillPlaceholders(ui::SectionText(ui::LanguageTexts()("Messages"), "MSG0231"),
                                            {AddressOf(page).toString()});
  ui::ShowMessageBox(ui::kMessageInformation, owner, text, ui::LanguageTexts());
  return false;
}

}  // namespace zelvo
