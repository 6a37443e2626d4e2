#include "ui/main/file_type_page.h"

namespace zelvo::ui {

CFileTypePage::CFileTypePage(CSkinWindow& window) : CWizardPage(window) {}

PageBanner CFileTypePage::Banner() const {
  return {"MSG0601", MessageText("MSG0602"), QStringLiteral("#E47100"), QStringLiteral("preferences-other"),
          QStringLiteral("photo.png")};
}

}  // namespace zelvo::ui
