#pragma once
// The skin's font table and colours (skin file "theme.json"). Font numbers
// used by the markup texts ("{f 5}") map to one of four sizes of the
// desktop's own typeface; colours add the accent and the success green to
// the desktop palette.
#include <QColor>
#include <QFont>
#include <QMap>

namespace zelvo::ui {

struct SkinFontEntry {
  double scale = 1.0;  // relative to the desktop's body text
  bool bold = false;
};

class CSkinTheme {
 public:
  // Reads "theme.json" of the current skin; missing entries keep defaults.
  static CSkinTheme Load();
  // The current skin's theme, read again when the skin folder changes.
  static const CSkinTheme& Current();

  QFont Font(int number, const QFont& base) const;
  QColor Accent() const { return accent_; }
  QColor Success() const { return success_; }

 private:
  QMap<int, SkinFontEntry> fonts_;
  QColor accent_{0x2B, 0x63, 0xB8};
  QColor success_{0x31, 0x6D, 0x1E};
};

}  // namespace zelvo::ui
