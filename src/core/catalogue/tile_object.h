// One base picture of the catalogue: its path and its colour signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bitmap.h"

class WaitMeter;

// A colour at scale 4096: luma and the two colour differences, not shifted back, not offset.
struct YCbCr {
  int32_t Y = 0;
  int32_t Cb = 0;
  int32_t Cr = 0;
  bool operator==(const YCbCr&) const = default;
};

// The fixed-point colour transform, for base pictures' averages and target pixels alike.
// Its weights are close to BT.601's times 4096; the Y row sums to 4095 and the Cb row to -2.
constexpr YCbCr ColourTransform(int32_t red, int32_t green, int32_t blue) {
  return {1225 * red + 2404 * green + 466 * blue,   //
          -692 * red - 1358 * green + 2048 * blue,  //
          2048 * red - 1715 * green - 333 * blue};
}

struct TilePicture {
  std::string FileName;
  // The signature; 0 until ComputeSignature has run.
  int32_t Red = 0;
  int32_t Green = 0;
  int32_t Blue = 0;
  int32_t Y = 0;
  int32_t Cb = 0;
  int32_t Cr = 0;
};

// Running sums of the channels of pixel words; the top byte of a word is never looked at.
struct ChannelSums {
  uint64_t Red = 0;  // 64 bits: exact for any picture size
  uint64_t Green = 0;
  uint64_t Blue = 0;
  uint64_t Count = 0;
  void Add(const uint32_t* words, size_t count);
};

// Sets all six colour fields of `tile` from `sums` (Count > 0): the averages with the remainder
// dropped, then the colour transform of those stored averages.
void SetSignature(TilePicture& tile, const ChannelSums& sums);

// Decodes the picture of `tile.FileName` row by row and sets the six colour fields together:
// the exact average red, green and blue (remainder dropped) and their colour transform. On an
// error the fields keep their values and the picture services' error is passed on.
// `meter`, if given, counts the decode's waits (the buffer budget, the file system).
void ComputeSignature(TilePicture& tile, WaitMeter* meter = nullptr);

// ComputeSignature where the decode's share of the buffer budget can be had at once; false, the
// fields unchanged, where it cannot (the picture needs a whole-picture buffer and others hold the
// budget), with the buffer it needs in `bufferBytes` when given. Raises what ComputeSignature
// raises.
bool TryComputeSignature(TilePicture& tile, int64_t* bufferBytes = nullptr, WaitMeter* meter = nullptr);

// Decodes the picture of `tile.FileName` whole, at full size.
TBitmap LoadTileBitmap(const TilePicture& tile);
