// The preview pane ("PreviewEdit" of the results page): a picture scaled
// down to fit and centred, or a short centred text well below the top.
// Pictures are decoded on Qt's thread pool; a newer request makes an older
// one's result be dropped, so the window never waits for a decoder.
#pragma once

#include <QFrame>
#include <QFutureWatcher>
#include <QImage>
#include <QPixmap>
#include <QString>

#include "ui/preview/picture_decode.h"

namespace zelvo::ui {

class CPicturePane : public QFrame {
  Q_OBJECT
 public:
  explicit CPicturePane(QWidget* parent = nullptr);
  ~CPicturePane() override;

  // Empties the pane (and forgets a decoding still under way).
  void Clear();
  // Shows `text` alone; an empty text leaves the pane as it is.
  void ShowText(const QString& text);
  // Decodes `path` off this thread; once done shows the picture, or
  // `failureText` when it cannot be decoded or would be drawn 2 × 2 pixels
  // or smaller. PictureDone follows either way.
  void ShowPicture(const QString& path, const QString& failureText, const PictureLimits& limits = {});

  bool decoding() const { return watcher_ != nullptr; }
  bool showingPicture() const { return !picture_.isNull(); }
  const QString& text() const { return text_; }
  // Where the picture is drawn, in widget coordinates (empty when none).
  QRect pictureRect() const;

  QSize sizeHint() const override { return {320, 360}; }

 signals:
  void PictureDone(bool shown);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Finish(const DecodedPicture& decoded, const QString& failureText);

  QImage picture_;
  QString text_;
  QPixmap scaled_;  // picture_ at its drawn size, for the current size and scale
  QFutureWatcher<DecodedPicture>* watcher_ = nullptr;
};

// The pane of the control `previewEdit`: the control itself when it is a
// pane, else a pane made to fill it (once; later calls find it again).
CPicturePane* PicturePaneOf(QWidget* previewEdit);

}  // namespace zelvo::ui
