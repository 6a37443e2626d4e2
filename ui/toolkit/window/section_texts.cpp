/*
 * Puts language texts on Qt objects found by name. ApplySectionTexts splits each key at its first
 * dot, finds the object and passes the text to SetControlText or SetControlProperty, whose results
 * it ignores.
 */
#include "ui/toolkit/window/section_texts.h"

#include <QAbstractItemView>
#include <QAction>
#include <QGroupBox>
#include <QMenu>

namespace zelvo::ui {

// The first match wins for a duplicate key, whereas ApplySectionTexts sets duplicates in turn, so
// there the last one stays.
QString SectionText(const SectionTexts& section, const std::string& key) {
  for (const auto& [name, text] : section)
    if (name == key) return QString::fromStdString(text);
  return {};
}

bool SetControlText(QObject* control, const QString& text) {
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
  // Returns false when the class declares no "text" property; Qt then stores the value as a
  // dynamic property. The control must not be null.
  return control->setProperty("text", text);
}

namespace {

// The text properties a "control.property" key may set; anything else a
// language file names is ignored.
constexpr const char* kTextProperties[] = {"toolTip",   "accessibleName", "accessibleDescription", "windowTitle",
                                           "statusTip", "whatsThis",      "placeholderText",       "pageName"};

bool SetColumnTitles(QObject* control, const QString& text) {
  auto* view = qobject_cast<QAbstractItemView*>(control);
  if (view == nullptr || view->model() == nullptr) return false;
  const QStringList titles = text.split(QLatin1Char('|'));
  // "Name | Size" titles column 0 "Name" and column 1 "Size"; columns beyond the list keep their
  // titles.
  for (int i = 0; i < titles.size(); ++i) view->model()->setHeaderData(i, Qt::Horizontal, titles[i].trimmed());
  return true;
}

}  // namespace

bool SetControlProperty(QObject* control, const QString& property, const QString& text) {
  if (property == QLatin1String("columns")) return SetColumnTitles(control, text);
  for (const char* name : kTextProperties)
    if (property == QLatin1String(name)) return control->setProperty(name, text);
  return false;
}

void ApplySectionTexts(QObject* root, const SectionTexts& section) {
  if (root == nullptr) return;
  for (const auto& [key, text] : section) {
    const QString full = QString::fromStdString(key);
    const qsizetype dot = full.indexOf(QLatin1Char('.'));
    const QString name = dot < 0 ? full : full.left(dot);
    // findChild looks only at descendants, so the root's own name is compared first.
    QObject* control = root->objectName() == name ? root : root->findChild<QObject*>(name);
    if (control == nullptr) continue;
    // "list.columns" has its dot at 4, which gives the name "list" and the property "columns".
    if (dot < 0) SetControlText(control, QString::fromStdString(text));
    else SetControlProperty(control, full.mid(dot + 1), QString::fromStdString(text));
  }
}

}  // namespace zelvo::ui
