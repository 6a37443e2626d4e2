/*
 * Fills in captions by object name. ApplySectionTexts goes through the pairs, finds one object for
 * each key and leaves it to SetControlText to choose the setter; with a repeated key the later
 * text stays.
 */
#include "ui/toolkit/window/section_texts.h"

#include <QAction>
#include <QGroupBox>
#include <QMenu>

namespace zelvo::ui {

QString SectionText(const SectionTexts& section, const std::string& key) {
  for (const auto& [name, text] : section)
    if (name == key) return QString::fromStdString(text);
  return {};
}

bool SetControlText(QObject* control, const QString& text) {
  // Menus and group boxes keep their caption as a title and have no "text" property, so they are
  // handled before the generic setter, which returns false when the class declares no such
  // property.
  if (auto* menu = qobject_cast<QMenu*>(control)) {
    menu->setTitle(text);
    return true;
  }
  if (auto* group = qobject_cast<QGroupBox*>(control)) {
    group->setTitle(text);
    return true;
  }
  if (auto* action = qobject_cast<QAction*>(control)) {
    action->setText(text);
    return true;
  }
  return control->setProperty("text", text);
}

void ApplySectionTexts(QObject* root, const SectionTexts& section) {
  if (root == nullptr) return;
  for (const auto& [key, text] : section) {
    const QString name = QString::fromStdString(key);
    QObject* control = root->objectName() == name ? root : root->findChild<QObject*>(name);
    if (control != nullptr) SetControlText(control, QString::fromStdString(text));
  }
}

}  // namespace zelvo::ui
