#include "platform_widgets.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "platform/thread.h"

TImage::TImage(QWidget* parent) : QWidget(parent) {
  repaint_.setSingleShot(true);
  repaint_.setInterval(kRepaintInterval);
  connect(&repaint_, &QTimer::timeout, this, [this] {
    update(pending_);
    pending_ = QRegion();
  });
}

void TImage::Changed(const TRect& rect) {
  pending_ += QRect(rect.Left, rect.Top, rect.Width(), rect.Height());
  if (!repaint_.isActive()) repaint_.start();
}

void TImage::SetPicture(TBitmap picture) {
  picture_ = std::move(picture);
  update();
}

TBitmap& TImage::Canvas() {
  if (picture_.Empty() && width() > 0 && height() > 0) {
    picture_ = TBitmap(width(), height());
    picture_.FillRect({0, 0, width(), height()}, kWhite);
  }
  return picture_;
}

void TImage::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setClipRegion(event->region());
  if (background_.isValid()) painter.fillRect(rect(), background_);
  if (!picture_.Empty()) painter.drawImage(0, 0, picture_.Image());
}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  repaint_.setSingleShot(true);
  repaint_.setInterval(kRepaintInterval);
  connect(&repaint_, &QTimer::timeout, this, [this] { setUpdatesEnabled(true); });  // repaints once
}

void TProgressBar::DeferRepaint() {
  setUpdatesEnabled(false);
  if (!repaint_.isActive()) repaint_.start();
}

void TProgressBar::SetMax(int max) {
  DeferRepaint();
  const int position = value();
  setMaximum(max);
  // Keep the position within the range, as the bar's own clamping would.
  setValue(std::clamp(position, minimum(), maximum()));
}

void TProgressBar::SetPosition(int position) {
  DeferRepaint();
  setValue(std::clamp(position, minimum(), maximum()));
  emit positionSet(maximum(), value());
}
