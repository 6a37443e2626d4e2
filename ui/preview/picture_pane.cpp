/*
 * ShowPicture empties the pane and hands the path to DecodePicture on the thread pool, and the
 * watcher's finished signal brings the result back to the widget's thread. Finish then either
 * keeps the decoded image or falls back to the failure text. A non-null watcher_ marks the one
 * request whose result still counts. Painting works from the stored state alone, picture before
 * text, and makes the scaled pixmap only when it is needed.
 */
#include "ui/preview/picture_pane.h"

#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace zelvo::ui {
namespace {

constexpr int kPadding = 8;
// Texts start this far below the top: a first line 1005 twips high.
constexpr int kTextTopTwips = 1005;

}  // namespace

CPicturePane::CPicturePane(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("PreviewPane"));
  setFrameShape(QFrame::StyledPanel);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  setMinimumSize(120, 120);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

CPicturePane::~CPicturePane() = default;

void CPicturePane::Clear() {
  if (watcher_ != nullptr) {
    // The decoder finishes on its own; its result goes nowhere.
    watcher_->disconnect(this);
    watcher_->deleteLater();
    watcher_ = nullptr;
  }
  picture_ = {};
  scaled_ = {};
  text_.clear();
  setAccessibleDescription({});
  update();
}

void CPicturePane::ShowText(const QString& text) {
  if (text.isEmpty()) return;
  // Clearing first also drops a pending decoding, so a late picture cannot replace this text.
  Clear();
  text_ = text;
  setAccessibleDescription(text);
  update();
}

void CPicturePane::ShowPicture(const QString& path, const QString& failureText, const PictureLimits& limits) {
  Clear();
  watcher_ = new QFutureWatcher<DecodedPicture>(this);
  QFutureWatcher<DecodedPicture>* watcher = watcher_;
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, failureText] {
    if (watcher != watcher_) return;
    // Reset before Finish, so that decoding() is already false when PictureDone is emitted and the
    // Clear inside ShowText does not handle this watcher again.
    watcher_ = nullptr;
    // Deferred, because this runs inside the watcher's own signal and its result is still read
    // below.
    watcher->deleteLater();
    Finish(watcher->result(), failureText);
  });
  // Set only after connecting, so that a decoding that ends at once is still reported.
  watcher->setFuture(QtConcurrent::run(DecodePicture, path, limits));
}

void CPicturePane::Finish(const DecodedPicture& decoded, const QString& failureText) {
  const QSize drawn = decoded.image.isNull() ? QSize() : FittedSize(decoded.image.size(), contentsRect().size());
  // Both sides must be tiny: a 1 × 1 picture gives the text, a 2 × 300 one does not. Without a
  // valid fitted size the picture's own size is judged.
  if (decoded.image.isNull() || IsTooSmallToShow(drawn.isValid() ? drawn : decoded.image.size())) {
    ShowText(failureText);
    emit PictureDone(false);
    return;
  }
  picture_ = decoded.image;
  scaled_ = {};
  update();
  emit PictureDone(true);
}

QRect CPicturePane::pictureRect() const {
  if (picture_.isNull()) return {};
  const QRect box = contentsRect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
  const QSize drawn = FittedSize(picture_.size(), box.size());
  if (drawn.isEmpty()) return {};
  QRect rect(QPoint(0, 0), drawn);
  rect.moveCenter(box.center());
  return rect;
}

void CPicturePane::resizeEvent(QResizeEvent* event) {
  scaled_ = {};
  QFrame::resizeEvent(event);
}

void CPicturePane::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  if (!picture_.isNull()) {
    const QRect target = pictureRect();
    if (target.isEmpty()) return;
    const qreal ratio = devicePixelRatioF();
    // The pixmap is made in device pixels to stay sharp: a 300 × 200 target at ratio 1.5 needs 450
    // × 300.
    const QSize device = (QSizeF(target.size()) * ratio).toSize();
    if (scaled_.isNull() || scaled_.size() != device) {
      const QImage image = device == picture_.size()
                               ? picture_
                               : picture_.scaled(device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      scaled_ = QPixmap::fromImage(image);
      // With the ratio set, those 450 × 300 pixels are drawn as 300 × 200 again.
      scaled_.setDevicePixelRatio(ratio);
    }
    painter.drawPixmap(target.topLeft(), scaled_);
    return;
  }
  if (text_.isEmpty()) return;
  // 1440 twips make an inch, so at 96 dpi the text starts 1005 * 96 / 1440 = 67 pixels down.
  const int top = kTextTopTwips * logicalDpiY() / 1440;
  const QRect box = contentsRect().adjusted(2 * kPadding, top, -2 * kPadding, -kPadding);
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text_);
}

CPicturePane* PicturePaneOf(QWidget* previewEdit) {
  if (previewEdit == nullptr) return nullptr;
  if (auto* pane = qobject_cast<CPicturePane*>(previewEdit)) return pane;
  if (auto* pane = previewEdit->findChild<CPicturePane*>(QString(), Qt::FindDirectChildrenOnly)) {
    pane->setAccessibleName(previewEdit->accessibleName());  // the language may have changed since
    return pane;
  }
  auto* pane = new CPicturePane(previewEdit);
  pane->setAccessibleName(previewEdit->accessibleName());
  QLayout* layout = previewEdit->layout();
  if (layout == nullptr) {
    layout = new QVBoxLayout(previewEdit);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(pane);
  pane->show();
  return pane;
}

}  // namespace zelvo::ui
