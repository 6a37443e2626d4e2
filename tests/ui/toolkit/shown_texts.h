#pragma once
// Every text a window shows or gives a screen reader, by where it sits, and
// the check that a window in another language has none left in English:
// the same window is walked in both languages and a text equal at the same
// place is untranslated, unless it is a name, a number or a word both
// languages share.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>

namespace zelvo::ui::test {

struct ShownText {
  QString where;  // "UIScanProcessWnd/cancelbtn@text"
  QString text;
};

namespace detail {

inline QString SegmentOf(const QObject* object) {
  const QObject* parent = object->parent();
  const QString name = object->objectName();
  if (!name.isEmpty()) return name;
  int index = 0;
  if (parent != nullptr) {
    for (const QObject* sibling : parent->children()) {
      if (sibling == object) break;
      if (sibling->metaObject() == object->metaObject()) ++index;
    }
  }
  return QString::fromLatin1(object->metaObject()->className()) + QLatin1Char('#') + QString::number(index);
}

inline void AddText(QList<ShownText>& out, const QString& where, const QString& text) {
  if (!text.trimmed().isEmpty()) out.append({where, text});
}

// Headers, then the rows (children to a few levels) of an item view.
inline void AddModelTexts(QList<ShownText>& out, const QString& where, const QAbstractItemModel& model,
                          const QModelIndex& parent, int depth) {
  if (!parent.isValid()) {
    for (int c = 0; c < model.columnCount(); ++c)
      AddText(out, where + QStringLiteral("@column%1").arg(c), model.headerData(c, Qt::Horizontal).toString());
  }
  const int rows = qMin(model.rowCount(parent), 50);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < model.columnCount(parent); ++c) {
      const QModelIndex index = model.index(r, c, parent);
      const QString cell = where + QStringLiteral("@row%1.%2/%3").arg(depth).arg(r).arg(c);
      AddText(out, cell, index.data(Qt::DisplayRole).toString());
      AddText(out, cell + QStringLiteral("@toolTip"), index.data(Qt::ToolTipRole).toString());
      AddText(out, cell + QStringLiteral("@accessibleName"), index.data(Qt::AccessibleTextRole).toString());
    }
    if (depth < 3) AddModelTexts(out, where, model, model.index(r, 0, parent), depth + 1);
  }
}

inline void Collect(QWidget* widget, const QString& where, QList<ShownText>& out) {
  AddText(out, where + QStringLiteral("@toolTip"), widget->toolTip());
  AddText(out, where + QStringLiteral("@accessibleName"), widget->accessibleName());
  AddText(out, where + QStringLiteral("@accessibleDescription"), widget->accessibleDescription());
  if (widget->isWindow()) AddText(out, where + QStringLiteral("@windowTitle"), widget->windowTitle());
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) AddText(out, where + QStringLiteral("@text"), button->text());
  if (auto* label = qobject_cast<QLabel*>(widget)) AddText(out, where + QStringLiteral("@text"), label->text());
  if (auto* group = qobject_cast<QGroupBox*>(widget)) AddText(out, where + QStringLiteral("@title"), group->title());
  if (auto* edit = qobject_cast<QLineEdit*>(widget))
    AddText(out, where + QStringLiteral("@placeholderText"), edit->placeholderText());
  if (auto* menu = qobject_cast<QMenu*>(widget)) AddText(out, where + QStringLiteral("@title"), menu->title());
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    for (int i = 0; i < combo->count(); ++i) AddText(out, where + QStringLiteral("@item%1").arg(i), combo->itemText(i));
  } else if (auto* view = qobject_cast<QAbstractItemView*>(widget);
             view != nullptr && qobject_cast<QHeaderView*>(widget) == nullptr && view->model() != nullptr) {
    AddModelTexts(out, where, *view->model(), view->rootIndex(), 0);
  }
  const QList<QAction*> actions = widget->actions();
  for (int i = 0; i < actions.size(); ++i) {
    const QString at = where + QStringLiteral("@action%1").arg(i);
    AddText(out, at, actions[i]->text());
    if (QMenu* sub = actions[i]->menu()) Collect(sub, at + QLatin1Char('/') + SegmentOf(sub), out);
  }
  for (QObject* child : widget->children()) {
    auto* inner = qobject_cast<QWidget*>(child);
    if (inner == nullptr || inner->isWindow()) continue;
    Collect(inner, where + QLatin1Char('/') + SegmentOf(inner), out);
  }
}

}  // namespace detail

// The texts of `window` and of everything inside it, shown or hidden.
inline QList<ShownText> ShownTexts(QWidget* window) {
  QList<ShownText> out;
  if (window != nullptr) detail::Collect(window, detail::SegmentOf(window), out);
  return out;
}

// Whether a text may read the same in both languages: the product's name,
// the few words the languages share, or nothing but file names, paths,
// numbers, sizes and file-system names.
inline bool SameInEveryLanguage(const QString& text) {
  static const QStringList kWholeTexts = {QStringLiteral("Zelvo Video Recovery"), QStringLiteral("OK"),
                                          QStringLiteral("Name")};
  static const QStringList kWords = {QStringLiteral("Audio"), QStringLiteral("Video"),
                                     QStringLiteral("KB"),  QStringLiteral("MB"),    QStringLiteral("GB"),
                                     QStringLiteral("TB"),  QStringLiteral("Bytes"), QStringLiteral("FAT"),
                                     QStringLiteral("FAT12"), QStringLiteral("FAT16"), QStringLiteral("FAT32"),
                                     QStringLiteral("NTFS"), QStringLiteral("exFAT"), QStringLiteral("ext4")};
  const QString plain = QString(text).remove(QRegularExpression(QStringLiteral("<[^>]*>"))).trimmed();
  if (kWholeTexts.contains(plain)) return true;
  static const QRegularExpression kSeparators(QStringLiteral("[\\s()\\[\\]|,;]+"));
  static const QRegularExpression kNameOrNumber(QStringLiteral("[./\\\\0-9]|^[A-Za-z]:$"));
  static const QRegularExpression kLetter(QStringLiteral("\\w"));
  for (const QString& token : plain.split(kSeparators, Qt::SkipEmptyParts)) {
    if (!token.contains(kNameOrNumber) && !kWords.contains(token) && token.contains(kLetter)) return false;
  }
  return true;
}

// "where: text" for every text of `translated` equal to the text at the
// same place of `english` (the same window in English).
inline QStringList UntranslatedTexts(const QList<ShownText>& english, const QList<ShownText>& translated) {
  QHash<QString, QString> englishAt;
  for (const ShownText& shown : english) englishAt.insert(shown.where, shown.text);
  QStringList found;
  for (const ShownText& shown : translated) {
    const auto at = englishAt.constFind(shown.where);
    if (at != englishAt.constEnd() && *at == shown.text && !SameInEveryLanguage(shown.text))
      found << shown.where + QStringLiteral(": ") + shown.text;
  }
  return found;
}

// The texts of several windows (or pages) of one walk, by name, and what of
// them did not fit.
struct TextWalk {
  std::map<QString, QList<ShownText>> windows;
  QStringList clipped;
};

// "window: where: text" for every text of `translated` left as in `english`,
// but for the places `fromOutside` names (texts not of the program: names
// from a medium, languages in their own names).
inline QStringList UntranslatedTexts(const TextWalk& english, const TextWalk& translated,
                                     const std::function<bool(const QString& where)>& fromOutside = {}) {
  QStringList found;
  for (const auto& [name, texts] : translated.windows) {
    const auto same = english.windows.find(name);
    if (same == english.windows.end()) {
      found << name + QStringLiteral(": not walked in English");
      continue;
    }
    QList<ShownText> ours;
    for (const ShownText& shown : texts)
      if (!fromOutside || !fromOutside(shown.where)) ours << shown;
    for (const QString& text : UntranslatedTexts(same->second, ours)) found << name + QStringLiteral(": ") + text;
  }
  return found;
}

// "name: text" of every shown label or button of `window` whose text needs
// more room than it has: more width, or for a word-wrapped label more height.
inline QStringList ClippedTexts(QWidget* window) {
  QStringList clipped;
  // Texts set since the last pass of the event loop are laid out first.
  for (QLayout* layout : window->findChildren<QLayout*>()) layout->activate();
  if (window->layout() != nullptr) window->layout()->activate();
  for (QWidget* control : window->findChildren<QWidget*>()) {
    if (!control->isVisibleTo(window)) continue;
    bool fits = true;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(control); label != nullptr && label->pixmap().isNull()) {
      text = label->text();
      fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                               : label->sizeHint().width() <= label->width();
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      text = button->text();
      fits = button->sizeHint().width() <= button->width();
    }
    if (!text.isEmpty() && !fits) clipped << control->objectName() + QStringLiteral(": ") + text;
  }
  return clipped;
}

}  // namespace zelvo::ui::test
