// The platform's picture control and progress bar, as the forms use them.
#pragma once

#include <QColor>
#include <QProgressBar>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include "platform/bitmap.h"

// A control that shows a bitmap at its own size from its top-left corner, unscaled and clipped.
class TImage : public QWidget {
  Q_OBJECT
 public:
  explicit TImage(QWidget* parent = nullptr);

  const TBitmap& Picture() const { return picture_; }
  void SetPicture(TBitmap picture);

  // The drawing surface: made at its first use as a white bitmap of the control's size at that
  // moment; later uses return the same surface. Call Changed() after drawing on it.
  TBitmap& Canvas();
  // Repaints are gathered over a short interval: a run paints up to 999 cells in quick
  // succession, and a repaint per cell would cost the UI thread more than the cells do.
  void Changed(const TRect& rect);

  // The colour shown where the control reaches beyond its picture; none leaves the parent's.
  void SetBackground(const QColor& colour) { background_ = colour; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TBitmap picture_;
  QColor background_;
  QRegion pending_;
  QTimer repaint_;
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
