#include "platform/bitmap.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/exceptions.h"

TBitmap::TBitmap(int width, int height) {
  if (width < 0 || height < 0) throw EInvalidGraphic(platform_text::kInvalidBitmap);
  if (width == 0 || height == 0) return;
  image_ = QImage(width, height, QImage::Format_RGB32);
  if (image_.isNull())
    throw OutOfMemory("a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
}

int DevicePixel(int x, double ratio) { return static_cast<int>(std::floor(x * ratio + 0.5)); }

TRect DeviceRect(const TRect& rect, double ratio) {
  return {DevicePixel(rect.Left, ratio), DevicePixel(rect.Top, ratio), DevicePixel(rect.Right, ratio),
          DevicePixel(rect.Bottom, ratio)};
}

void TBitmap::FillRect(const TRect& units, uint32_t colour) {
  if (image_.isNull()) return;
  const TRect rect = DeviceRect(units, DevicePixelRatio());
  if (rect.Left <= 0 && rect.Top <= 0 && rect.Right >= Width() && rect.Bottom >= Height()) {
    // The whole bitmap: a plain fill, many times faster than painting on large bitmaps.
    image_.fill(QColor::fromRgb(colour));
    return;
  }
  const int left = std::max(rect.Left, 0), right = std::min(rect.Right, Width());
  if (left >= right) return;
  // Format_RGB32 keeps the unused byte set.
  const uint32_t word = colour | 0xFF000000u;
  for (int y = std::max(rect.Top, 0); y < std::min(rect.Bottom, Height()); ++y) {
    uint32_t* row = ScanLine(y);
    std::fill(row + left, row + right, word);
  }
}

void TBitmap::StretchDraw(const TRect& destUnits, const TBitmap& source, const TRect& sourceRect) {
  if (image_.isNull() || source.image_.isNull()) return;
  const TRect dest = DeviceRect(destUnits, DevicePixelRatio());
  if (dest.Width() <= 0 || dest.Height() <= 0 || sourceRect.Width() <= 0 || sourceRect.Height() <= 0) return;
  const int left = std::max(dest.Left, 0), right = std::min(dest.Right, Width());
  if (left >= right) return;
  std::vector<int> columns(static_cast<size_t>(right - left));
  for (int x = left; x < right; ++x)
    columns[static_cast<size_t>(x - left)] =
        std::clamp(sourceRect.Left + SamplePosition(x - dest.Left, sourceRect.Width(), dest.Width()), 0, source.Width() - 1);
  for (int y = std::max(dest.Top, 0); y < std::min(dest.Bottom, Height()); ++y) {
    const int sourceRow = std::clamp(sourceRect.Top + SamplePosition(y - dest.Top, sourceRect.Height(), dest.Height()),
                                     0, source.Height() - 1);
    const uint32_t* in = source.ScanLine(sourceRow);
    uint32_t* out = ScanLine(y) + left;
    for (const int column : columns) *out++ = in[column];
  }
}
