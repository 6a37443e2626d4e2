#include "ui/toolkit/toolkit_init.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QStyleFactory>

#include "ui/toolkit/popup/message_box.h"
#include "ui/toolkit/skin/skin_files.h"
#include "ui/toolkit/skin/skin_theme.h"

// Resources of a static library are registered by hand, outside any namespace.
static void InitSkinResource() { Q_INIT_RESOURCE(skin); }

namespace zelvo::ui {
namespace {

// On a bare machine without a desktop session Qt names no icon theme; the
// freedesktop default theme is then looked up by hand.
void ChooseIconTheme() {
  const QString theme = QIcon::themeName();
  if (!theme.isEmpty() && theme != QLatin1String("hicolor")) return;
  for (const QString& path : QIcon::themeSearchPaths())
    if (QDir(path + QLatin1String("/Adwaita")).exists()) {
      QIcon::setThemeName(QStringLiteral("Adwaita"));
      return;
    }
}

}  // namespace

void InitSkinToolkit(const QString& skinFolder) {
  InitSkinResource();
  CSkinFiles::SetSkinFolder(skinFolder);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  ChooseIconTheme();
  QString sheet = QString::fromUtf8(CSkinFiles::Read(QStringLiteral("skin.qss")));
  const CSkinTheme& theme = CSkinTheme::Current();
  sheet.replace(QLatin1String("@accentHover"), theme.Accent().lighter(112).name());
  sheet.replace(QLatin1String("@accentDown"), theme.Accent().darker(115).name());
  sheet.replace(QLatin1String("@accent"), theme.Accent().name());
  qApp->setStyleSheet(sheet);
  QAccessible::installFactory(MessageBoxAccessible);
}

}  // namespace zelvo::ui
