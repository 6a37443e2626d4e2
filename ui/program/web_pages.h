// The maker's pages, opened in the desktop's browser.
#pragma once

#include <QUrl>

class QWidget;

namespace zelvo {

enum class WebPage { Guide, Faq, About, Support };

// Opens the page through the process-wide links (whose first use runs the
// kill-switch check). False when the address is not http(s) or no browser
// took it.
bool OpenWebPage(WebPage page);
// As OpenWebPage; where no browser takes the page, an information box over
// `owner` says so and gives its address.
bool OpenWebPageOrSay(WebPage page, QWidget* owner);
bool OpenWebAddress(const QUrl& address);

}  // namespace zelvo
