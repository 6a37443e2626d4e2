/*
 * Turns markup with tags in braces into HTML for Qt's rich text and collects the pictures it
 * names. The converter reads the string once, gathering plain characters in text_ and writing them
 * out, escaped, before each tag's HTML so that the order is kept. Open elements wait on a stack
 * with their closing HTML and are closed from the top, so the output nests properly. Tags that are
 * not understood stay in the text as typed.
 */
#include "ui/toolkit/markup/markup_text.h"

#include <QRegularExpression>
#include <QUrl>
#include <vector>

namespace zelvo::ui {
namespace {

struct OpenElement {
  QChar tag;          // 'f', 'c', 'b', 'u', 'i', 'a', 'p'
  QString closeHtml;
};

bool IsHexColour(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^#([0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$"));
  return pattern.match(text).hasMatch();
}

// Expects text that passed IsHexColour. In the long form alpha comes first: "#80FF0000" has alpha
// 128, and 128 / 255 gives "rgba(255,0,0,0.502)".
QString CssColour(const QString& text) {
  if (text.size() == 7) return text;
  const int alpha = text.mid(1, 2).toInt(nullptr, 16);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(text.mid(3, 2).toInt(nullptr, 16))
      .arg(text.mid(5, 2).toInt(nullptr, 16))
      .arg(text.mid(7, 2).toInt(nullptr, 16))
      .arg(alpha / 255.0, 0, 'f', 3);
}

QString FontSpan(const QFont& font) {
  QString css = QStringLiteral("font-family:'%1';").arg(font.family().toHtmlEscaped());
  // A font set in pixels reports a point size of -1, so its pixel size is used instead.
  if (font.pointSizeF() > 0) css += QStringLiteral("font-size:%1pt;").arg(font.pointSizeF(), 0, 'f', 1);
  else css += QStringLiteral("font-size:%1px;").arg(font.pixelSize());
  // The normal weight is written out too, so that a regular font inside a bold one does not
  // inherit bold.
  css += font.bold() ? QStringLiteral("font-weight:700;") : QStringLiteral("font-weight:400;");
  return QStringLiteral("<span style=\"%1\">").arg(css);
}

// Good for one Run, as the stack and output are not cleared. It keeps only a reference to the
// style, which must outlive it.
class Converter {
 public:
  explicit Converter(const MarkupStyle& style) : style_(style) {}

  RichText Run(const QString& markup) {
    int pos = 0;
    while (pos < markup.size()) {
      const QChar ch = markup[pos];
      // Tested before tags, so "{{b}" gives the text "{b}". A closing brace outside a tag is plain
      // text and needs no doubling.
      if (ch == '{' && pos + 1 < markup.size() && markup[pos + 1] == '{') {
        text_ += '{';
        pos += 2;
        continue;
      }
      if (ch == '{') {
        const int end = markup.indexOf('}', pos + 1);
        // When Tag refuses, only the brace becomes text and reading goes on right after it. In
        // "{z{b}" the characters "{z" are text and "{b}" still opens bold.
        if (end > pos && Tag(markup.mid(pos + 1, end - pos - 1))) {
          pos = end + 1;
          continue;
        }
      }
      text_ += ch;
      ++pos;
    }
    // The remaining text must go out before the end tags, or it would land outside its elements.
    FlushText();
    while (!open_.empty()) CloseTop();
    result_.html = html_;
    return result_;
  }

 private:
  void FlushText() {
    if (text_.isEmpty()) return;
    // HTML merges runs of spaces, so each pair becomes a fixed space and a normal one. This
    // follows the escaping, which would otherwise turn the "&" of "&nbsp;" into text.
    html_ += text_.toHtmlEscaped().replace(QLatin1String("  "), QLatin1String("&nbsp; "));
    text_.clear();
  }

  void Open(QChar tag, const QString& openHtml, const QString& closeHtml) {
    html_ += openHtml;
    open_.push_back({tag, closeHtml});
  }

  void CloseTop() {
    html_ += open_.back().closeHtml;
    open_.pop_back();
  }

  // Closes the innermost open element of that tag (and what was opened
  // inside it); a tag with none open closes the innermost font.
  void Close(QChar tag) {
    auto find = [&](QChar wanted) {
      for (int i = int(open_.size()) - 1; i >= 0; --i)
        if (open_[i].tag == wanted) return i;
      return -1;
    };
    // For "{b}{u}x{/b}y" the stack holds b at 0 and u at 1, so index 0 closes u and then b, and y
    // has neither. With neither the tag nor a font open, the closing tag just vanishes.
    int index = find(tag);
    if (index < 0) index = find('f');
    if (index < 0) return;
    while (int(open_.size()) > index) CloseTop();
  }

  // Returns false for a body it does not understand. In that case nothing may have been flushed or
  // written, because Run then reads the same characters as text; the helpers check their arguments
  // first for this reason.
  bool Tag(const QString& body) {
    if (body.isEmpty()) return false;
    const QStringList parts = body.split(' ', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return false;
    const QString name = parts[0];
    if (name.startsWith('/')) {
      FlushText();
      // Only the first letter after the slash counts, and a bare "{/}" closes the innermost font.
      Close(name.size() > 1 ? name[1] : QChar('f'));
      return true;
    }
    if (name.size() != 1) return false;
    const QString argument = body.mid(1).trimmed();
    switch (name[0].unicode()) {
      case 'f': return FontTag(argument);
      case 'c': return ColourTag(argument);
      case 'b': return Simple('b', QStringLiteral("<b>"), QStringLiteral("</b>"), parts.size() == 1);
      case 'u': return Simple('u', QStringLiteral("<u>"), QStringLiteral("</u>"), parts.size() == 1);
      case 'i':
        // The letter has two uses: alone it is italics, with arguments it names a picture.
        if (parts.size() == 1) return Simple('i', QStringLiteral("<i>"), QStringLiteral("</i>"), true);
        return PictureTag(parts);
      case 'a': return LinkTag(argument);
      case 'x': return SpaceTag(parts);
      case 'n':
        if (parts.size() != 1) return false;
        FlushText();
        html_ += QStringLiteral("<br/>");
        return true;
      case 'p':
        return Simple('p', QStringLiteral("<p style=\"margin:0\">"), QStringLiteral("</p>"), parts.size() == 1);
      default: return false;
    }
  }

  bool Simple(QChar tag, const QString& openHtml, const QString& closeHtml, bool valid) {
    if (!valid) return false;
    FlushText();
    Open(tag, openHtml, closeHtml);
    return true;
  }

  bool FontTag(const QString& argument) {
    bool ok = false;
    const int number = argument.toInt(&ok);
    if (!ok) return false;
    FlushText();
    Open('f', FontSpan(style_.theme.Font(number, style_.base)), QStringLiteral("</span>"));
    return true;
  }

  bool ColourTag(const QString& argument) {
    if (!IsHexColour(argument)) return false;
    FlushText();
    Open('c', QStringLiteral("<span style=\"color:%1\">").arg(CssColour(argument)), QStringLiteral("</span>"));
    return true;
  }

  // Only http and https addresses become links; with any other scheme the tag stays visible as
  // text. The address is HTML-escaped after encoding because it stands inside a quoted attribute.
  bool LinkTag(const QString& argument) {
    const QUrl url(argument, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
      return false;
    FlushText();
    Open('a', QStringLiteral("<a href=\"%1\">").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped()),
         QStringLiteral("</a>"));
    return true;
  }

  // The name must be a relative path without "..". The picture holds count frames side by side,
  // and index picks one: "{i bar.png 4 7}" has its index cut to 3 and gives "skin:bar.png#4,3". A
  // count that is not a number becomes 1.
  bool PictureTag(const QStringList& parts) {
    static const QRegularExpression safeName(QStringLiteral("^[A-Za-z0-9_.\\-/]+$"));
    if (!safeName.match(parts[1]).hasMatch() || parts[1].contains(QLatin1String("..")) ||
        parts[1].startsWith('/') || parts.size() > 4)
      return false;
    MarkupPicture picture;
    picture.file = parts[1];
    if (parts.size() > 2) picture.count = qMax(1, parts[2].toInt());
    if (parts.size() > 3) picture.index = qBound(0, parts[3].toInt(), picture.count - 1);
    picture.url = QStringLiteral("skin:%1#%2,%3").arg(picture.file).arg(picture.count).arg(picture.index);
    FlushText();
    QString size;
    if (style_.pictureSize) {
      // The width is that of one frame, so a 96 by 24 picture with 4 frames is laid out as 24 by
      // 24.
      const QSize natural = style_.pictureSize(picture.file);
      if (!natural.isEmpty())
        size = QStringLiteral(" width=\"%1\" height=\"%2\"").arg(natural.width() / picture.count).arg(natural.height());
    }
    html_ += QStringLiteral("<img src=\"%1\"%2 style=\"vertical-align:middle\"/>").arg(picture.url.toHtmlEscaped(), size);
    result_.pictures.append(picture);
    return true;
  }

  // Makes a gap from an image one pixel high, stretched to the given width. Widths outside 0 to
  // 1000 leave the tag as text; 0 is accepted but writes no image.
  bool SpaceTag(const QStringList& parts) {
    if (parts.size() != 2) return false;
    bool ok = false;
    const int pixels = parts[1].toInt(&ok);
    if (!ok || pixels < 0 || pixels > 1000) return false;
    FlushText();
    if (pixels > 0)
      html_ += QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"1\"/>").arg(QLatin1String(kSpacerUrl)).arg(pixels);
    result_.usesSpacer = true;
    return true;
  }

  const MarkupStyle& style_;
  std::vector<OpenElement> open_;
  QString html_;
  QString text_;
  RichText result_;
};

}  // namespace

RichText MarkupToRichText(const QString& markup, const MarkupStyle& style) {
  return Converter(style).Run(markup);
}

// Doubling the opening brace is enough: "a{b}" becomes "a{{b}", which the converter reads back as
// "a{b}".
QString EscapeMarkup(const QString& text) {
  QString escaped = text;
  return escaped.replace('{', QLatin1String("{{"));
}

// The paragraph makes Qt take the tooltip as rich text, so the escaped characters show literally,
// and "pre" keeps spaces and line breaks. Empty text stays empty, so that no blank tooltip pops
// up.
QString PlainTextToolTip(const QString& text) {
  if (text.isEmpty()) return text;
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace zelvo::ui
