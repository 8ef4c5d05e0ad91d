// A pick's tile, made from one decode: the picture re-encoded as a tile file's bytes, and its
// preview cell reduced from the same rows as they stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap.h"

// The preview cell is 15 x 15 pixels of a 16 x 16 cell.
inline constexpr int kCellSize = 15;

struct EncodedTile {
  std::vector<uint8_t> Bytes;  // the tile file
  // The picture's top-left (width - 1) x (height - 1) pixels scaled to 15 x 15 by sampling the
  // nearest pixel; empty when that rectangle is empty.
  TBitmap Cell;
};

// Decodes the JPEG file `path` row by row, encoding each row as it comes (quality 90, baseline)
// and sampling the preview cell from it. Raises the picture services' errors.
EncodedTile TranscodeTile(const std::string& path);
