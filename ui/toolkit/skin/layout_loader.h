#pragma once
// Layouts of the skin: Qt Designer files under "xml/" named as the windows
// name them ("MessageBox_Error.xml" is "xml/MessageBox_Error.ui"), with the
// program's own control kinds and the skin's pictures filled in.
#include <QString>
#include <QWidget>

namespace zelvo::ui {

// "MessageBox_Error.xml", "xml\\MessageBox_Error.xml" or
// "MessageBox_Error.ui" → "xml/MessageBox_Error.ui".
QString LayoutPath(const QString& layoutName);

// Builds the layout's widgets under `parent`; nullptr when the skin has no
// such layout or it cannot be read.
QWidget* LoadLayout(const QString& layoutName, QWidget* parent);

// Pictures named by the properties "skinIcon" (a skin picture) and
// "themeIcon" (a freedesktop icon name) of widgets and menu entries.
void ApplySkinPictures(QObject* root);

}  // namespace zelvo::ui
