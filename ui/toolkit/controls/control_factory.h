#pragma once
#include <QString>
#include <QWidget>

namespace zelvo::ui {

// The program's own control kinds by the class name a layout gives
// ("CDiskListUI" or its element name "DiskList", "FileTree", "Pagination",
// "ButtonEx", "FadeButton", "MarkupLabel"); nullptr for any other name.
QWidget* CreateSkinControl(const QString& className, QWidget* parent);

}  // namespace zelvo::ui
