// The wizard's file-type page, between the disk page and the scan: a pane
// per category with an option per kind of file. The scan looks for every
// kind whatever is ticked; the ticks choose what the listing after it
// shows. A user who never opens the page gets every kind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/main/wizard_page.h"

class QCheckBox;

namespace zelvo::ui {

// The extension an option of the page stands for when no list holds it: any
// kind that is in no category's list.
inline constexpr std::string_view kAnyOtherKind = "*";

class CFileTypePage : public CWizardPage {
 public:
  explicit CFileTypePage(CSkinWindow& window);

  void ApplyTexts() override;
  PageBanner Banner() const;

  // "*.jpg|*.jpeg|…|" of the ticked options, in the category lists' form.
  std::string SearchPattern() const;
  // Whether a found file of this name is listed.
  bool Wants(std::string_view fileName) const;
  // Ticks every option of `pane` ("FileTypeVideo", …), or clears them.
  void TickPane(const QString& pane, bool ticked);

 private:
  struct Pane {
    QString name;           // "FileTypePhoto", …
    QCheckBox* heading = nullptr;
    std::vector<QCheckBox*> options;
  };
  void UpdateHeading(Pane& pane);
  void PatternChanged();

  std::vector<Pane> panes_;
  std::string pattern_;
  bool everyKind_ = true;
  bool anyOther_ = true;
};

}  // namespace zelvo::ui
