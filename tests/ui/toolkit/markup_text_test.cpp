// The markup texts of the program's layouts and messages as rich text.
#include <QTest>
#include <QTextDocument>

#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/toolkit/markup/markup_document.h"
#include "ui/toolkit/markup/markup_text.h"

using namespace zelvo::ui;

namespace {

// A fixed style keeps the expected numbers below computable: the base font is 10 points, the size
// that {f 5} must give as font-size:10.0pt.
MarkupStyle TestStyle() {
  MarkupStyle style;
  style.base = QFont(QStringLiteral("DejaVu Sans"), 10);
  style.theme = CSkinTheme::Load();
  // Each picture counts as 24 by 24 whatever its name, so a strip of four gives 24 / 4 = 6 pixels
  // a picture.
  style.pictureSize = [](const QString&) { return QSize(24, 24); };
  return style;
}

// Reads the HTML back through Qt's own parser, so a row compares what a reader would see. Entities
// come back as characters, each inline image as one U+FFFC, and non-breaking spaces as plain ones.
QString PlainText(const QString& html) {
  QTextDocument document;
  document.setHtml(html);
  return document.toPlainText();
}

}  // namespace

class MarkupTextTest : public QObject {
  Q_OBJECT

 private slots:
  void convertsTheProgramsStrings_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QStringList>("fragments");
    QTest::addColumn<int>("pictures");

    // The gaps of {x 5} and {x 2} are images in the HTML too, so the plain text starts with three
    // U+FFFC although only one picture is counted. The row also closes {f 5} with {/5} instead of
    // {/f}.
    QTest::newRow("fixed disk row") << "{f 5}{x 5}{i physical_drive.png 1 0}{x 2}Disk %d{/5}"
        << QString::fromUtf8("\uFFFC\uFFFC\uFFFCDisk %d")
        << QStringList{"src=\"skin:physical_drive.png#1,0\"", "width=\"5\"", "width=\"2\"", "font-size:10.0pt"} << 1;
    QTest::newRow("removable disk row") << "{f 5}{x 5}{i removable_drive.png 1 0}{x 2}%s %d{/5}"
        << QString::fromUtf8("\uFFFC\uFFFC\uFFFC%s %d") << QStringList{"skin:removable_drive.png#1,0"} << 1;
    QTest::newRow("volume row") << "{f 5}{x 2}%c:\\ %s{/f}" << QString::fromUtf8("\uFFFC%c:\\ %s")
        << QStringList{"width=\"2\""} << 0;
    QTest::newRow("image group") << "{f 7}{x 5}{i image_files.png 1 0}{x 2}Image File{/f}"
        << QString::fromUtf8("\uFFFC\uFFFC\uFFFCImage File") << QStringList{"font-weight:700"} << 1;
    QTest::newRow("found count") << "{f 7}{c #316D1E}%d{/c}{/f}" << "%d"
        << QStringList{"color:#316D1E", "font-weight:700"} << 0;
    // The alpha comes first in the markup and last in the HTML: 0x80 is 128, and 128 / 255 rounds
    // to 0.502.
    QTest::newRow("colour with alpha") << "{c #80FF0000}red{/c}" << "red" << QStringList{"rgba(255,0,0,0.502)"} << 0;
    // Four pictures lie side by side in the file and index 2 is wanted, so both numbers go into
    // the address and the width is that of one picture.
    QTest::newRow("strip of pictures") << "{i menu.png 4 2}" << QString::fromUtf8("\uFFFC")
        << QStringList{"skin:menu.png#4,2", "width=\"6\""} << 1;
    QTest::newRow("line break and bold") << "one{n}{b}two{/b}" << QStringLiteral("one\ntwo")
        << QStringList{"<b>two</b>"} << 0;
    // Two opening braces stand for one literal brace, and the closing brace after them needs no
    // doubling.
    QTest::newRow("doubled brace") << "{{f 5} stays" << "{f 5} stays" << QStringList{} << 0;
    QTest::newRow("unknown tag") << "a {z 1} b" << "a {z 1} b" << QStringList{} << 0;
    QTest::newRow("html in text") << "<b>x</b> & y" << "<b>x</b> & y" << QStringList{"&lt;b&gt;"} << 0;
    QTest::newRow("link") << "{a https://example.org/guide}guide{/a}" << "guide"
        << QStringList{"href=\"https://example.org/guide\""} << 0;
    // A refused opening tag stays visible as text, while its closing tag still disappears. The
    // refused colour below behaves the same way.
    QTest::newRow("script link refused") << "{a javascript:alert(1)}x{/a}" << "{a javascript:alert(1)}x" << QStringList{} << 0;
    QTest::newRow("picture path refused") << "{i ../../etc/passwd 1 0}" << "{i ../../etc/passwd 1 0}" << QStringList{} << 0;
    QTest::newRow("colour that is not one") << "{c red;background:url(x)}t{/c}" << "{c red;background:url(x)}t"
        << QStringList{} << 0;
    // The font is never closed in the markup, so the converter has to add the closing span at the
    // end of the text.
    QTest::newRow("unclosed font") << "{f 9}big" << "big" << QStringList{"font-size:15.0pt", "</span>"} << 0;
  }

  void convertsTheProgramsStrings() {
    QFETCH(QString, markup);
    QFETCH(QString, plain);
    QFETCH(QStringList, fragments);
    QFETCH(int, pictures);
    const RichText rich = MarkupToRichText(markup, TestStyle());
    QCOMPARE(PlainText(rich.html), plain);
    for (const QString& fragment : fragments) QVERIFY2(rich.html.contains(fragment), qPrintable(rich.html));
    // Only {i} tags count here; gaps do not, although they show as images as well.
    QCOMPARE(rich.pictures.size(), pictures);
    // Holds for each row, the refused and unclosed tags included: a stray span would carry its
    // style into whatever HTML follows.
    QCOMPARE(rich.html.count("<span"), rich.html.count("</span>"));
  }

  // The name holds a valid colour tag, which would vanish from the text and tint the word if
  // EscapeMarkup let it through.
  void escapedNamesShowAsTheyStand() {
    const QString name = QStringLiteral("{c #FF0000}holiday{/c}.mp4");
    const RichText rich = MarkupToRichText("{f 5}" + EscapeMarkup(name) + "{/f}", TestStyle());
    QCOMPARE(PlainText(rich.html), name);
    // The surrounding {f 5} sets no colour, so a "color:" in the HTML could only come from the
    // name.
    QVERIFY(!rich.html.contains("color:"));
  }

  // A tooltip of a name from a medium shows the name itself, whether Qt
  // would take the bare text for HTML or not.
  void toolTipsShowNamesAsTheyStand() {
    // The samples cover a tag, a lone ampersand, entities that must not be decoded, and double
    // spaces, which HTML would normally fold into one.
    for (const QString name : {QStringLiteral("<font size=7 color=red>X.mp4"), QStringLiteral("Tom & Jerry.mp4"),
                               QStringLiteral("a&lt;b&gt;.mp4"), QStringLiteral("two  spaces  .mp4"),
                               QStringLiteral("<b>DCIM</b>/clip.mov")}) {
      const QString tip = PlainTextToolTip(name);
      // Qt guesses from the text whether a tooltip is HTML. The result has to be taken for HTML
      // each time, or its escapes would show as they are written.
      QVERIFY2(Qt::mightBeRichText(tip), qPrintable(tip));
      QCOMPARE(PlainText(tip), name);
    }
    // Qt shows no tooltip for an empty text, so an empty name must not turn into empty HTML tags.
    QCOMPARE(PlainTextToolTip(QString()), QString());
  }

  void aLabelDrawsTheMarkup() {
    CMarkupLabel label;
    label.setText("{f 7}{c #316D1E}128{/c}{/f} files were found {i drive.png 1 0}");
    // The accessible name leaves out the picture, together with the space in front of it.
    QCOMPARE(label.accessibleName(), QStringLiteral("128 files were found"));
    label.resize(label.sizeHint());
    QVERIFY(label.sizeHint().height() >= label.fontMetrics().height());
    const QImage shot = label.grab().toImage();
    bool green = false;
    // The number stands first in the text, so the left third is enough to search. One pixel of the
    // exact colour will do, since smoothed glyph edges are blended with the background.
    for (int y = 0; y < shot.height() && !green; ++y)
      for (int x = 0; x < shot.width() / 3 && !green; ++x)
        green = shot.pixelColor(x, y) == QColor(0x31, 0x6D, 0x1E);
    QVERIFY(green);
  }
};

ZELVO_GUI_TEST(MarkupTextTest)
#include "markup_text_test.moc"
