// Writes Windows bitmap files: 24 bits a pixel, bottom-up, the 40-byte header every program reads
// (Varnelle's own reader, Windows, Qt, ImageMagick).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap.h"

// The file's bytes for `bitmap`: fields little-endian, as the format stores them, rows padded to
// four bytes.
std::vector<uint8_t> BmpFileBytes(const TBitmap& bitmap);

// Writes `bitmap` as the file `path`, whole or not at all (an earlier file of that name stays
// until the new one is complete). Raises EFCreateError.
void WriteBmpFile(const std::string& path, const TBitmap& bitmap);
