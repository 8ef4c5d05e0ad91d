// A pick's tile, made from one decode: the picture re-encoded as a tile file's bytes, and its
// preview cell reduced from the same rows as they stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap.h"

// The preview's cell is 15 x 15 units of a 16 x 16 cell: as many device pixels on a scaled screen.
inline constexpr int kPreviewCell = 15;

struct EncodedTile {
  // The tile file: the picture's pixels as decoded, and its EXIF orientation as the one tag.
  std::vector<uint8_t> Bytes;
  // The upright picture's top-left (width - 1) x (height - 1) pixels scaled to the cell's pixels
  // by SamplePosition's rule; empty when that rectangle is empty.
  TBitmap Cell;
};

// Decodes the JPEG file `path` row by row, encoding each row as it comes (quality 90, baseline)
// and sampling the preview cell of `cellPixels` x `cellPixels` from it: the picture is scaled
// once, straight into the pixels the cell covers on the screen, upright as its orientation says.
// Raises the picture services' errors.
EncodedTile TranscodeTile(const std::string& path, int cellPixels = kPreviewCell);
