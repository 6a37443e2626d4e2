/*
 * Opens the maker's pages in the desktop's browser, choosing the address from the process-wide
 * links and passing on only valid http and https ones.
 */
#include "ui/program/web_pages.h"

#include <QDesktopServices>

#include "shell/web_links.h"

namespace zelvo {

bool OpenWebAddress(const QUrl& address) {
  if (!address.isValid() || (address.scheme() != QLatin1String("https") && address.scheme() != QLatin1String("http"))) {
    return false;
  }
  return QDesktopServices::openUrl(address);
}

bool OpenWebPage(WebPage page) {
  const CWebLinks& links = GetWebLinks();
  const std::string& address = page == WebPage::About     ? links.aboutUrl
                               : page == WebPage::Support ? links.supportUrl
                                                          : links.guideUrl;  // the guide serves the FAQ too
  // StrictMode leaves a malformed address invalid instead of repairing it, so OpenWebAddress
  // returns false.
  return OpenWebAddress(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

}  // namespace zelvo
