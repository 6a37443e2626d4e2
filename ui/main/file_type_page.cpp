#include "ui/main/file_type_page.h"

#include <QCheckBox>
#include <QFont>
#include <QGridLayout>

#include "engines/recovery/file_categories.h"
#include "ui/main/results_model.h"
#include "ui/tasks/task_texts.h"

namespace zelvo::ui {
namespace {

constexpr int kOptionColumns = 4;
const char* const kExtensionsProperty = "extensions";  // "jpg|jpeg"
const char* const kKindProperty = "kind";               // "jpg"

// The panes in the order the page shows them, with the kinds each offers.
struct PaneKind {
  const char* pane;
  const char* captionKey;
  std::string_view category;
  std::string_view list;
};
constexpr PaneKind kPaneKinds[] = {
    {"FileTypePhoto", "MSG0807", "photo", kPhotoExtensions},
    {"FileTypeVideo", "MSG0809", "video", kVideoExtensions},
    {"FileTypeAudio", "MSG0808", "audio", kAudioExtensions},
    {"FileTypeDocument", "MSG0810", "document", kDocumentExtensions},
    {"FileTypeArchive", "MSG0811", "archive", kArchiveExtensions},
    {"FileTypeOther", "MSG0812", "others", kOtherExtensions},
};

// The list's extensions that file under `category`, grouped as the results
// page groups them ("jpeg" with "jpg"), in the list's order.
std::vector<std::pair<std::string, QStringList>> KindsOf(const PaneKind& kind) {
  std::vector<std::pair<std::string, QStringList>> kinds;
  for (size_t at = 0; at < kind.list.size();) {
    const size_t end = kind.list.find('|', at);
    if (end == std::string_view::npos) break;
    std::string_view entry = kind.list.substr(at, end - at);
    at = end + 1;
    if (entry.substr(0, 2) != "*.") continue;
    const std::string extension(entry.substr(2));
    if (CategoryOfFileName("x." + extension) != kind.category) continue;
    const std::string key = GroupKeyOf("x." + extension);
    auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == key; });
    if (it == kinds.end()) it = kinds.insert(kinds.end(), {key, {}});
    it->second << QString::fromStdString(extension);
  }
  return kinds;
}

// "MP3 Files (.mp3)", in the current language.
QString OptionText(const QString& key, const QStringList& extensions) {
  QStringList dotted;
  for (const QString& extension : extensions) dotted << QLatin1Char('.') + extension;
  return FillPlaceholders(MessageText("MSG0604"), {key.toUpper(), dotted.join(QStringLiteral(", "))});
}

}  // namespace

CFileTypePage::CFileTypePage(CSkinWindow& window) : CWizardPage(window) {
  for (const PaneKind& kind : kPaneKinds) {
    QWidget* box = window.FindControl(QString::fromLatin1(kind.pane));
    auto* grid = box != nullptr ? qobject_cast<QGridLayout*>(box->layout()) : nullptr;
    if (grid == nullptr) continue;
    Pane pane;
    pane.name = QString::fromLatin1(kind.pane);
    pane.heading = new QCheckBox(box);
    pane.heading->setObjectName(pane.name + QStringLiteral("All"));
    pane.heading->setProperty("role", QStringLiteral("heading"));
    pane.heading->setChecked(true);
    QFont bold = pane.heading->font();
    bold.setBold(true);
    pane.heading->setFont(bold);
    grid->addWidget(pane.heading, 0, 0, 1, kOptionColumns, Qt::AlignLeft);
    auto kinds = KindsOf(kind);
    if (kind.category == "others") kinds.push_back({std::string(kAnyOtherKind), {QString::fromLatin1(kAnyOtherKind.data(), 1)}});
    for (const auto& [key, extensions] : kinds) {
      auto* option = new QCheckBox(box);
      const bool anyOther = key == kAnyOtherKind;
      option->setObjectName(QStringLiteral("FileType_") + (anyOther ? QStringLiteral("AnyOther") : QString::fromStdString(key)));
      option->setProperty(kExtensionsProperty, extensions.join(QLatin1Char('|')));
      option->setProperty(kKindProperty, QString::fromStdString(key));
      option->setChecked(true);
      const int index = int(pane.options.size());
      grid->addWidget(option, 1 + index / kOptionColumns, index % kOptionColumns, Qt::AlignLeft);
      pane.options.push_back(option);
    }
    panes_.push_back(std::move(pane));
  }
  for (size_t p = 0; p < panes_.size(); ++p) {
    connect(panes_[p].heading, &QCheckBox::clicked, this, [this, p](bool ticked) { TickPane(panes_[p].name, ticked); });
    for (QCheckBox* option : panes_[p].options)
      connect(option, &QCheckBox::toggled, this, [this, p] {
        UpdateHeading(panes_[p]);
        PatternChanged();
      });
  }
  // The banner says what the page does.
  if (auto* info = Bind("FileTypeInfo")) info->hide();
  PatternChanged();
}

void CFileTypePage::ApplyTexts() {
  for (size_t p = 0; p < panes_.size(); ++p) {
    for (const PaneKind& kind : kPaneKinds)
      if (panes_[p].name == QLatin1String(kind.pane)) panes_[p].heading->setText(MessageText(kind.captionKey));
    for (QCheckBox* option : panes_[p].options) {
      const QStringList extensions = option->property(kExtensionsProperty).toString().split(QLatin1Char('|'));
      if (extensions.front() == QLatin1String(kAnyOtherKind.data(), 1)) option->setText(MessageText("MSG0603"));
      else option->setText(OptionText(option->property(kKindProperty).toString(), extensions));
    }
  }
}

PageBanner CFileTypePage::Banner() const {
  return {"MSG0601", MessageText("MSG0602"), QStringLiteral("#E47100"), QStringLiteral("preferences-other"),
          QStringLiteral("photo.png")};
}

void CFileTypePage::TickPane(const QString& name, bool ticked) {
  for (Pane& pane : panes_) {
    if (pane.name != name) continue;
    for (QCheckBox* option : pane.options) {
      const QSignalBlocker quiet(option);
      option->setChecked(ticked);
    }
    UpdateHeading(pane);
  }
  PatternChanged();
}

void CFileTypePage::UpdateHeading(Pane& pane) {
  size_t ticked = 0;
  for (const QCheckBox* option : pane.options) ticked += option->isChecked() ? 1 : 0;
  const QSignalBlocker quiet(pane.heading);
  pane.heading->setCheckState(ticked == pane.options.size() ? Qt::Checked
                              : ticked == 0                 ? Qt::Unchecked
                                                            : Qt::PartiallyChecked);
}

void CFileTypePage::PatternChanged() {
  pattern_.clear();
  everyKind_ = true;
  anyOther_ = false;
  for (const Pane& pane : panes_)
    for (const QCheckBox* option : pane.options) {
      everyKind_ = everyKind_ && option->isChecked();
      if (!option->isChecked()) continue;
      for (const QString& extension : option->property(kExtensionsProperty).toString().split(QLatin1Char('|'))) {
        if (extension == QLatin1String(kAnyOtherKind.data(), 1)) anyOther_ = true;
        else pattern_ += "*." + extension.toStdString() + "|";
      }
    }
}

std::string CFileTypePage::SearchPattern() const { return pattern_; }

bool CFileTypePage::Wants(std::string_view fileName) const {
  if (everyKind_) return true;
  const std::string extension = LowercaseExtension(fileName);
  if (ExtensionListed(pattern_, extension)) return true;
  // A kind in no list of the page is listed when "any other kind" is ticked.
  return anyOther_ && CategoryOfFileName(fileName) == "others" && !ExtensionListed(kOtherExtensions, extension);
}

}  // namespace zelvo::ui
