#include "tile_object.h"

#include <vector>

#include "platform/jpeg.h"

void ComputeSignature(TilePicture& tile) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(tile.FileName);
  jpeg.StartDecode();
  const int width = jpeg.Width();
  const int height = jpeg.Height();
  std::vector<uint32_t> row(static_cast<size_t>(width));
  // 64-bit sums stay exact for any picture libjpeg can describe.
  uint64_t red = 0, green = 0, blue = 0;
  for (int y = 0; y < height; ++y) {
    jpeg.ReadRow(row.data());
    for (const uint32_t word : row) {
      red += (word >> 16) & 255;
      green += (word >> 8) & 255;
      blue += word & 255;
    }
  }
  const uint64_t count = uint64_t(width) * uint64_t(height);
  const auto r = static_cast<int32_t>(red / count);
  const auto g = static_cast<int32_t>(green / count);
  const auto b = static_cast<int32_t>(blue / count);
  const YCbCr colour = ColourTransform(r, g, b);
  tile.Red = r;
  tile.Green = g;
  tile.Blue = b;
  tile.Y = colour.Y;
  tile.Cb = colour.Cb;
  tile.Cr = colour.Cr;
}

TBitmap LoadTileBitmap(const TilePicture& tile) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(tile.FileName);
  TBitmap bitmap;
  jpeg.AssignTo(bitmap);
  return bitmap;
}
