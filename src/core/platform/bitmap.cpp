#include "platform/bitmap.h"

#include <QPainter>

#include "platform/bmp_reader.h"
#include "platform/exceptions.h"

TBitmap::TBitmap(int width, int height) {
  if (width < 0 || height < 0) throw EInvalidGraphic(platform_text::kInvalidBitmap);
  if (width == 0 || height == 0) return;
  image_ = QImage(width, height, QImage::Format_RGB32);
  if (image_.isNull()) throw EInvalidGraphic(platform_text::kInvalidBitmap);
}

void TBitmap::LoadFromFile(const std::string& path) { *this = ReadBmpFile(path); }

void TBitmap::FillRect(const TRect& rect, uint32_t colour) {
  if (image_.isNull()) return;
  if (rect.Left <= 0 && rect.Top <= 0 && rect.Right >= Width() && rect.Bottom >= Height()) {
    // The whole bitmap: a plain fill, many times faster than painting on large bitmaps.
    image_.fill(QColor::fromRgb(colour));
    return;
  }
  QPainter painter(&image_);
  painter.fillRect(QRect(rect.Left, rect.Top, rect.Width(), rect.Height()), QColor::fromRgb(colour));
}

void TBitmap::StretchDraw(const TRect& destRect, const TBitmap& source, const TRect& sourceRect) {
  if (image_.isNull() || source.image_.isNull()) return;
  QPainter painter(&image_);
  // No smoothing: the copy samples the nearest source pixel.
  painter.drawImage(QRect(destRect.Left, destRect.Top, destRect.Width(), destRect.Height()), source.image_,
                    QRect(sourceRect.Left, sourceRect.Top, sourceRect.Width(), sourceRect.Height()));
}
