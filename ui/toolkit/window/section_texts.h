#pragma once
// Captions set by control name from one section of a language file.
#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::ui {

// A language section as key/text pairs (UTF-8) in the section's key order.
using SectionTexts = std::vector<std::pair<std::string, std::string>>;

// Looks a whole section up by its name ("Messages", "MessageBox", …).
using TextSource = std::function<SectionTexts(const std::string& sectionName)>;

// The text of a key; empty when the section lacks it.
QString SectionText(const SectionTexts& section, const std::string& key);

// For each key, in order, the control of that name below `root` (a widget,
// a menu or a menu entry) gets the key's text; keys naming no control are
// ignored. A key "Name.property" sets a text property of that control
// instead: toolTip, accessibleName, accessibleDescription, windowTitle,
// statusTip, whatsThis, placeholderText, pageName, or "columns" (the column
// titles of a list, separated by '|').
void ApplySectionTexts(QObject* root, const SectionTexts& section);

// The text of a control as a caption; sets it for buttons, labels, menu
// entries, menus, group boxes and edits.
bool SetControlText(QObject* control, const QString& text);
// One "Name.property" key's text; false for a property no key may set.
bool SetControlProperty(QObject* control, const QString& property, const QString& text);

}  // namespace zelvo::ui
