// A picture of 32-bit pixel words: blue in bits 0-7, green 8-15, red 16-23, bits 24-31 unused;
// row 0 is the top row. It doubles as its own drawing surface (fill, scaled copy).
#pragma once

#include <QImage>
#include <cstdint>
#include <string>

// Left, top, right, bottom in pixels; right and bottom are excluded.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

inline constexpr uint32_t kWhite = 0xFFFFFFFF;

// Drawing coordinates are in the window's units; a bitmap drawn for a scaled screen holds
// `ratio` device pixels per unit. A unit coordinate x falls on device pixel x * ratio, rounded:
// edges that meet in units meet in device pixels, and at ratio 1 nothing moves.
int DevicePixel(int x, double ratio);
TRect DeviceRect(const TRect& rect, double ratio);

// The one scaling rule of every scaled copy: destination pixel i of `destSize` takes the source
// pixel nearest to its centre, of `sourceSize` pixels. Equal sizes copy pixel for pixel.
inline constexpr int SamplePosition(int i, int sourceSize, int destSize) {
  return static_cast<int>((2 * int64_t{i} + 1) * sourceSize / (2 * int64_t{destSize}));
}

inline constexpr int Red(uint32_t word) { return static_cast<int>((word >> 16) & 255); }
inline constexpr int Green(uint32_t word) { return static_cast<int>((word >> 8) & 255); }
inline constexpr int Blue(uint32_t word) { return static_cast<int>(word & 255); }
inline constexpr uint32_t PixelWord(int red, int green, int blue) {
  // The unused top byte is set, as QImage::Format_RGB32 expects.
  return 0xFF000000u | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
}

class TBitmap {
 public:
  TBitmap() = default;
  // A bitmap of the given size; its pixels are undefined until written. Raises EInvalidGraphic
  // when the size is negative, EOutOfMemory when its memory cannot be had.
  TBitmap(int width, int height);

  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }
  bool Empty() const { return image_.isNull(); }

  uint32_t* ScanLine(int row) { return reinterpret_cast<uint32_t*>(image_.scanLine(row)); }
  const uint32_t* ScanLine(int row) const {
    return reinterpret_cast<const uint32_t*>(image_.constScanLine(row));
  }

  // Device pixels per unit of the canvas's coordinates (1 unless set); Width() and Height() stay
  // in pixels. The image carries it too, so Qt draws the bitmap at its size in units.
  double DevicePixelRatio() const { return image_.isNull() ? 1.0 : image_.devicePixelRatio(); }
  void SetDevicePixelRatio(double ratio) { image_.setDevicePixelRatio(ratio); }

  // Canvas, in units: fills `rect` (clipped to the bitmap) with `colour`.
  void FillRect(const TRect& rect, uint32_t colour);
  // Canvas: scales the pixels of `sourceRect` of `source` (in the source's own pixels) onto the
  // device pixels of `destRect` (in units), replacing them, by SamplePosition's rule.
  void StretchDraw(const TRect& destRect, const TBitmap& source, const TRect& sourceRect);

  const QImage& Image() const { return image_; }

 private:
  QImage image_;
};
