/*
 * Turns a layout name into a tree of widgets. LoadLayout maps the name to a path, lets CSkinFiles
 * pick the file and builds it with a loader that tries the program's own controls before Qt's. The
 * finished tree then gets its pictures from properties set in the layout.
 */
#include "ui/toolkit/skin/layout_loader.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QUiLoader>

#include "ui/toolkit/controls/control_factory.h"
#include "ui/toolkit/skin/skin_files.h"
#include "ui/toolkit/skin/skin_icons.h"

namespace zelvo::ui {
namespace {

class CSkinLoader : public QUiLoader {
 public:
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    if (QWidget* own = CreateSkinControl(className, parent)) {
      // The factory is not given the name, so it is set here; FindControl and the notifications
      // depend on it.
      own->setObjectName(name);
      return own;
    }
    return QUiLoader::createWidget(className, parent, name);
  }
};

void ApplyPicture(QObject* object) {
  const QString skin = object->property("skinIcon").toString();
  const QString theme = object->property("themeIcon").toString();
  if (skin.isEmpty() && theme.isEmpty()) return;
  const QIcon icon = theme.isEmpty() ? SkinPictureIcon(skin) : SkinIcon(theme, skin);
  if (auto* button = qobject_cast<QAbstractButton*>(object)) {
    button->setIcon(icon);
  } else if (auto* menu = qobject_cast<QMenu*>(object)) {
    menu->setIcon(icon);
  } else if (auto* action = qobject_cast<QAction*>(object)) {
    action->setIcon(icon);
  } else if (auto* label = qobject_cast<QLabel*>(object)) {
    // isEmpty holds when either side is zero, so a label with a minimum of 48 by 0 gets 24 by 24.
    // With 48 by 48 and a theme icon that tops out at 32, the test 32 < 48 switches to the icon
    // looked up by the skin picture's name.
    const QSize size = label->minimumSize().isEmpty() ? QSize(24, 24) : label->minimumSize();
    // A theme that has the icon only in smaller sizes gives way to the skin's picture.
    const bool tooSmall = icon.actualSize(size).width() < size.width();
    const QIcon shown = tooSmall && !skin.isEmpty() ? SkinPictureIcon(skin) : icon;
    label->setPixmap(shown.pixmap(size, label->devicePixelRatioF()));
  }
}

}  // namespace

QString LayoutPath(const QString& layoutName) {
  QString name = layoutName;
  // Slashes are unified first, or the prefix of a name written with a backslash would be missed
  // and "xml/" added twice.
  name.replace('\\', '/');
  if (name.startsWith(QLatin1String("xml/"))) name = name.mid(4);
  if (name.endsWith(QLatin1String(".xml"))) name = name.chopped(4) + QLatin1String(".ui");
  else if (!name.endsWith(QLatin1String(".ui"))) name += QLatin1String(".ui");
  return QLatin1String("xml/") + name;
}

namespace {

QWidget* LoadFrom(const QString& path, QWidget* parent) {
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return nullptr;
  CSkinLoader loader;
  QWidget* form = loader.load(&file, parent);
  if (form != nullptr) ApplySkinPictures(form);
  return form;
}

}  // namespace

// A layout of a skin folder that cannot be read gives way to the built-in
// one, so that no window comes up without its buttons.
QWidget* LoadLayout(const QString& layoutName, QWidget* parent) {
  const QString relative = LayoutPath(layoutName);
  const QString path = CSkinFiles::Resolve(relative);
  if (QWidget* form = LoadFrom(path, parent)) return form;
  const QString builtIn = QStringLiteral(":/skin/") + relative;
  // The comparison keeps a built-in file that has just failed from being loaded again.
  return path != builtIn && QFile::exists(builtIn) ? LoadFrom(builtIn, parent) : nullptr;
}

void ApplySkinPictures(QObject* root) {
  ApplyPicture(root);
  for (QObject* child : root->findChildren<QObject*>()) ApplyPicture(child);
  if (auto* widget = qobject_cast<QWidget*>(root))
    for (QAction* action : widget->actions()) ApplyPicture(action);
}

}  // namespace zelvo::ui
