// The platform's picture control and progress bar, as the forms use them.
#pragma once

#include <QColor>
#include <QIconEngine>
#include <QImage>
#include <QProgressBar>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "platform/bitmap.h"

// `image` scaled to `size` pixels by SamplePosition's rule: each pixel a block of the screen's
// pixels, no smoothing (a pixel of a target is a tile; a glyph's pixel is drawn as one).
QImage NearestScaled(const QImage& image, QSize size);

// A control that shows a bitmap at its own size in units from its top-left corner, clipped. A
// bitmap of one pixel a unit shows each pixel as a block of the screen's pixels; one made for
// the screen's scale (its device pixel ratio) shows pixel for pixel.
class TImage : public QWidget {
  Q_OBJECT
 public:
  explicit TImage(QWidget* parent = nullptr);

  const TBitmap& Picture() const { return picture_; }
  void SetPicture(TBitmap picture);

  // The drawing surface: made at its first use as a white bitmap of the control's size at that
  // moment, at the screen's scale; later uses return the same surface. Call Changed() after
  // drawing on it.
  TBitmap& Canvas();
  // Draws a picture made for another scale anew for the screen's, before it is shown: set for a
  // picture that knows how (the preview's cells). Without it such a picture is scaled as shown.
  using Redraw = std::function<TBitmap(const TBitmap& picture, double ratio)>;
  void SetRedraw(Redraw redraw) { redraw_ = std::move(redraw); }
  // Repaints are gathered over a short interval: a run paints up to 999 cells in quick
  // succession, and a repaint per cell would cost the UI thread more than the cells do.
  void Changed(const TRect& rect);

  // The colour shown where the control reaches beyond its picture; none leaves the parent's.
  void SetBackground(const QColor& colour) { background_ = colour; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // What is shown at `ratio`: the picture's visible part scaled to the screen's pixels.
  const QImage& Shown(double ratio);

  TBitmap picture_;
  Redraw redraw_;
  QImage shown_;  // Shown()'s last result, until the picture changes
  QColor background_;
  QRegion pending_;
  QTimer repaint_;
};

// A glyph of a few pixels (the folder buttons'), drawn at any scale as blocks of the screen's
// pixels; the disabled mode has its own image.
class PixelGlyphEngine : public QIconEngine {
 public:
  PixelGlyphEngine(QImage normal, QImage disabled) : normal_(std::move(normal)), disabled_(std::move(disabled)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
  QIconEngine* clone() const override { return new PixelGlyphEngine(*this); }

 private:
  QImage normal_, disabled_;
};

// A smooth progress bar whose maximum and position are set as two separate steps. The values
// take effect at once; the pixels follow at most every 40 ms: QProgressBar repaints inside
// setValue, and with one position a picture, tens of thousands of small pictures would spend
// more time painting the bar (with the reader waiting) than decoding.
class TProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  explicit TProgressBar(QWidget* parent = nullptr);
  void SetMax(int max);
  void SetPosition(int position);

 signals:
  // After every SetPosition, with the values then shown.
  void positionSet(int max, int position);

 private:
  // Holds repaints back until the timer lets the bar paint its current values.
  void DeferRepaint();
  QTimer repaint_;
};
