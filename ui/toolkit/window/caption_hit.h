#pragma once
// Which part of a skinned window a point is on: a sizing border, the
// caption band (drags the window) or the client area.
#include <QMargins>
#include <QPoint>
#include <QString>
#include <QWidget>

namespace zelvo::ui {

enum class HitArea { Client, Caption, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

struct CaptionRule {
  QMargins captionInsets;  // left, top, right inset; bottom = band height from the top
  int sizeBorder = 0;      // 0: not resizable
};

// The class a control reports ("ButtonUI", "OptionUI", "TextUI",
// "FadeButtonUI", "ButtonExUI", …); controls of their own kind name it in
// the property "skinClass".
QString SkinClassOf(const QWidget* control);

// Hit test of `point` (window coordinates) over `window`: a point in the
// caption band is a caption hit unless it lies on a button, an option, a
// text or a fade button.
HitArea CaptionHitTest(const QWidget* window, const CaptionRule& rule, QPoint point);

}  // namespace zelvo::ui
