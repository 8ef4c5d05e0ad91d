#include "platform_widgets.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <vector>

#include "platform/thread.h"

QImage NearestScaled(const QImage& image, QSize size) {
  if (image.isNull() || size.isEmpty()) return QImage();
  const QImage source = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
  QImage scaled(size, source.format());
  std::vector<int> columns(static_cast<size_t>(size.width()));
  for (int x = 0; x < size.width(); ++x) columns[static_cast<size_t>(x)] = SamplePosition(x, source.width(), size.width());
  for (int y = 0; y < size.height(); ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(source.constScanLine(SamplePosition(y, source.height(), size.height())));
    auto* out = reinterpret_cast<uint32_t*>(scaled.scanLine(y));
    for (const int column : columns) *out++ = in[column];
  }
  return scaled;
}

TImage::TImage(QWidget* parent) : QWidget(parent) {
  repaint_.setSingleShot(true);
  repaint_.setInterval(kRepaintInterval);
  connect(&repaint_, &QTimer::timeout, this, [this] {
    update(pending_);
    pending_ = QRegion();
  });
}

void TImage::Changed(const TRect& rect) {
  shown_ = QImage();
  // One unit more around: at a fractional scale Qt rounds the units' rectangle to the screen's
  // pixels on its own, and may leave out an edge pixel of the drawing.
  pending_ += QRect(rect.Left - 1, rect.Top - 1, rect.Width() + 2, rect.Height() + 2);
  if (!repaint_.isActive()) repaint_.start();
}

void TImage::SetPicture(TBitmap picture) {
  picture_ = std::move(picture);
  shown_ = QImage();
  update();
}

TBitmap& TImage::Canvas() {
  if (picture_.Empty() && width() > 0 && height() > 0) {
    const double ratio = devicePixelRatioF();
    picture_ = TBitmap(DevicePixel(width(), ratio), DevicePixel(height(), ratio));
    picture_.SetDevicePixelRatio(ratio);
    picture_.FillRect({0, 0, width(), height()}, kWhite);
    shown_ = QImage();
  }
  return picture_;
}

const QImage& TImage::Shown(double ratio) {
  if (!shown_.isNull() && shown_.devicePixelRatio() == ratio) return shown_;
  // Only what the control can show: a target the size of a photograph is clipped to a corner.
  const double own = picture_.DevicePixelRatio();
  const int width = std::min(this->width(), static_cast<int>(picture_.Width() / own));
  const int height = std::min(this->height(), static_cast<int>(picture_.Height() / own));
  const TRect visible = DeviceRect({0, 0, width, height}, own);
  shown_ = NearestScaled(picture_.Image().copy(visible.Left, visible.Top, visible.Width(), visible.Height()),
                         QSize(DevicePixel(width, ratio), DevicePixel(height, ratio)));
  shown_.setDevicePixelRatio(ratio);
  return shown_;
}

void TImage::paintEvent(QPaintEvent* event) {
  const double screen = devicePixelRatioF();
  if (redraw_ && !picture_.Empty() && picture_.DevicePixelRatio() != screen) {
    picture_ = redraw_(picture_, screen);
    shown_ = QImage();
  }
  QPainter painter(this);
  painter.setClipRegion(event->region());
  if (background_.isValid()) painter.fillRect(rect(), background_);
  if (picture_.Empty()) return;
  const double ratio = painter.device()->devicePixelRatioF();
  if (picture_.DevicePixelRatio() == ratio)
    painter.drawImage(QPointF(0, 0), picture_.Image());
  else if (const QImage& shown = Shown(ratio); !shown.isNull())
    painter.drawImage(QPointF(0, 0), shown);
}

void PixelGlyphEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
  const double ratio = painter->device()->devicePixelRatioF();
  QPixmap glyph = pixmap(QSize(DevicePixel(rect.width(), ratio), DevicePixel(rect.height(), ratio)), mode, state);
  glyph.setDevicePixelRatio(ratio);
  painter->drawPixmap(rect.topLeft(), glyph);
}

// `size` is in the screen's pixels: QIcon asks for the size in units times the scale.
QPixmap PixelGlyphEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) {
  return QPixmap::fromImage(NearestScaled(mode == QIcon::Disabled ? disabled_ : normal_, size));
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
