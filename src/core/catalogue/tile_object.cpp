#include "catalogue/tile_object.h"

#include <algorithm>

#include "platform/jpeg.h"

void ChannelSums::Add(const uint32_t* words, size_t count) {
  // Two channels share a 32-bit sum, one in each half: blue and red from the word masked with
  // 0x00FF00FF, green alone from the word shifted. A half holds 256 pixels' values (256 x 255 <
  // 65536) before it is emptied into the 64-bit totals. Fewer operations a pixel than three
  // separate sums, and the compiler vectorises the loop.
  constexpr size_t kChunk = 256;
  for (size_t start = 0; start < count; start += kChunk) {
    const size_t end = std::min(count, start + kChunk);
    uint32_t blueRed = 0, green = 0;
    for (size_t i = start; i < end; ++i) {
      const uint32_t word = words[i];
      blueRed += word & 0x00FF00FFu;
      green += (word >> 8) & 255u;
    }
    Blue += blueRed & 0xFFFFu;
    Red += blueRed >> 16;
    Green += green;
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

namespace {

void Sum(TJPEGImage& jpeg, TilePicture& tile) {
  ChannelSums sums;
  for (int y = 0; y < jpeg.Height(); ++y) sums.Add(jpeg.ReadRow(), static_cast<size_t>(jpeg.Width()));
  // Only now, with every row summed, does the record change.
  SetSignature(tile, sums);
}

}  // namespace

void ComputeSignature(TilePicture& tile, WaitMeter* meter) {
  TJPEGImage jpeg(meter);
  jpeg.LoadFromFile(tile.FileName);
  jpeg.StartDecode();
  Sum(jpeg, tile);
}

bool TryComputeSignature(TilePicture& tile, int64_t* bufferBytes, WaitMeter* meter) {
  TJPEGImage jpeg(meter);
  jpeg.LoadFromFile(tile.FileName);
  if (!jpeg.TryStartDecode()) {
    if (bufferBytes) *bufferBytes = jpeg.BufferBytes();
    return false;
  }
  Sum(jpeg, tile);
  return true;
}

TBitmap LoadTileBitmap(const TilePicture& tile) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(tile.FileName);
  TBitmap bitmap;
  jpeg.AssignTo(bitmap);
  return bitmap;
}
