/*
 * Reads fonts and colours from the skin and keeps one theme for the current skin folder. Current
 * reloads it when the folder's name differs from that of the last call; Font then scales a
 * caller's base font by the numbered entry. A missing or malformed file yields an empty font table
 * and the default colours, so text still shows at the base size.
 */
#include "ui/toolkit/skin/skin_theme.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "ui/toolkit/skin/skin_files.h"

namespace zelvo::ui {
namespace {

// The four sizes of the house style; "small" never goes below body text.
double ScaleOfSize(const QString& name) {
  if (name == QLatin1String("title")) return 1.5;
  if (name == QLatin1String("heading")) return 1.25;
  return 1.0;  // "body", "small"
}

}  // namespace

CSkinTheme CSkinTheme::Load() {
  CSkinTheme theme;
  const QJsonObject root = QJsonDocument::fromJson(CSkinFiles::Read(QStringLiteral("theme.json"))).object();
  const QJsonObject fonts = root.value(QLatin1String("fonts")).toObject();
  for (auto it = fonts.begin(); it != fonts.end(); ++it) {
    bool ok = false;
    const int number = it.key().toInt(&ok);
    if (!ok) continue;
    const QJsonObject entry = it.value().toObject();
    theme.fonts_.insert(number, {ScaleOfSize(entry.value(QLatin1String("size")).toString()),
                                 entry.value(QLatin1String("bold")).toBool()});
  }
  const QJsonObject colours = root.value(QLatin1String("colours")).toObject();
  if (QColor accent(colours.value(QLatin1String("accent")).toString()); accent.isValid()) theme.accent_ = accent;
  if (QColor success(colours.value(QLatin1String("success")).toString()); success.isValid()) theme.success_ = success;
  return theme;
}

const CSkinTheme& CSkinTheme::Current() {
  static QString folder;
  static CSkinTheme theme = Load();
  if (folder != CSkinFiles::SkinFolder()) {
    folder = CSkinFiles::SkinFolder();
    // Assigning into the same static object means that references returned earlier show the new
    // theme too.
    theme = Load();
  }
  return theme;
}

QFont CSkinTheme::Font(int number, const QFont& base) const {
  const SkinFontEntry entry = fonts_.value(number);
  QFont font = base;
  // pointSizeF is -1 for a font set in pixels. A heading, scale 1.25, turns 10 points into 12.5,
  // or 13 pixels into 16 after rounding 16.25.
  if (base.pointSizeF() > 0) font.setPointSizeF(base.pointSizeF() * entry.scale);
  else font.setPixelSize(qRound(base.pixelSize() * entry.scale));
  font.setBold(entry.bold);
  return font;
}

}  // namespace zelvo::ui
