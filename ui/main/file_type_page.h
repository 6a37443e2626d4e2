// The wizard's file-type page, between the disk page and the scan: which
// kinds of file to look for.
#pragma once

#include "ui/main/wizard_page.h"

namespace zelvo::ui {

class CFileTypePage : public CWizardPage {
 public:
  explicit CFileTypePage(CSkinWindow& window);

  PageBanner Banner() const;
};

}  // namespace zelvo::ui
