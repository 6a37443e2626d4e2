#pragma once
// The skin's markup texts, e.g. "{f 5}{x 2}%s{/f}" or
// "{i drive.png 1 0}", turned into Qt rich text.
//
//   {f N}…{/f}    font N of the skin's font table
//   {c #RRGGBB}…{/c}  colour (also #AARRGGBB)
//   {b}{/b} {u}{/u} {i}{/i}  bold, underline, italic
//   {a URL}…{/a}  link (http and https only)
//   {i FILE N K}  picture K of the N side-by-side pictures in FILE
//   {x N}         N pixels of horizontal space
//   {n}           line break; {p}…{/p} paragraph
//   {{            a literal "{"
// Unknown tags are shown as text; a closing tag that names no open element
// (as in "{/5}") closes the innermost open font.
#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

#include "ui/toolkit/skin/skin_theme.h"

namespace zelvo::ui {

struct MarkupStyle {
  QFont base;
  CSkinTheme theme;
  // Size in pixels of a picture of the skin ("drive.png"); an empty size
  // leaves the picture at its natural size.
  std::function<QSize(const QString& file)> pictureSize;
};

struct MarkupPicture {
  QString url;   // as used in the rich text, "skin:FILE#N,K"
  QString file;
  int count = 1;
  int index = 0;
};

struct RichText {
  QString html;
  QList<MarkupPicture> pictures;  // pictures the text refers to
  bool usesSpacer = false;        // "{x N}" refers to kSpacerUrl
};

inline constexpr char kSpacerUrl[] = "skin-spacer:";

RichText MarkupToRichText(const QString& markup, const MarkupStyle& style);

// Text taken from outside (file and volume names) placed into a markup text
// shows as it stands: every "{" is doubled.
QString EscapeMarkup(const QString& text);

// A tooltip that shows `text` exactly as it stands, whatever it holds: Qt
// takes a tooltip for HTML only when it looks like HTML, so merely escaped
// text would show "&amp;" for a name with "&" in it. Wrapped in a paragraph
// that keeps its spaces, the escaped text is always read as HTML and shows
// as the plain text it is.
QString PlainTextToolTip(const QString& text);

}  // namespace zelvo::ui
