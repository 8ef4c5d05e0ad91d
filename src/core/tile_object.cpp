#include "tile_object.h"

#include <algorithm>

#include "platform/jpeg.h"

void ChannelSums::Add(const uint32_t* words, size_t count) {
  // 32-bit partial sums over chunks short enough not to overflow let the compiler vectorise the
  // loop; the totals stay 64-bit.
  constexpr size_t kChunk = 65536;  // 65536 x 255 < 2^32
  for (size_t start = 0; start < count; start += kChunk) {
    const size_t end = std::min(count, start + kChunk);
    uint32_t red = 0, green = 0, blue = 0;
    for (size_t i = start; i < end; ++i) {
      const uint32_t word = words[i];
      red += (word >> 16) & 255;
      green += (word >> 8) & 255;
      blue += word & 255;
    }
    Red += red;
    Green += green;
    Blue += blue;
  }
  Count += count;
}

void SetSignature(TilePicture& tile, const ChannelSums& sums) {
  const auto red = static_cast<int32_t>(sums.Red / sums.Count);
  const auto green = static_cast<int32_t>(sums.Green / sums.Count);
  const auto blue = static_cast<int32_t>(sums.Blue / sums.Count);
  const YCbCr colour = ColourTransform(red, green, blue);
  tile.Red = red;
  tile.Green = green;
  tile.Blue = blue;
  tile.Y = colour.Y;
  tile.Cb = colour.Cb;
  tile.Cr = colour.Cr;
}

void ComputeSignature(TilePicture& tile) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(tile.FileName);
  jpeg.StartDecode();
  ChannelSums sums;
  for (int y = 0; y < jpeg.Height(); ++y) sums.Add(jpeg.ReadRow(), static_cast<size_t>(jpeg.Width()));
  // Only now, with every row summed, does the record change.
  SetSignature(tile, sums);
}

TBitmap LoadTileBitmap(const TilePicture& tile) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(tile.FileName);
  TBitmap bitmap;
  jpeg.AssignTo(bitmap);
  return bitmap;
}
