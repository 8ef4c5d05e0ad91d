// Reader for Windows bitmap files: every header size of the format (OS/2 core 12, info 40,
// 52, 56, v4 108, v5 124), 1/2/4/8/16/24/32 bits, RLE4, RLE8, BITFIELDS, bottom-up and top-down.
#pragma once

#include <cstdint>
#include <string>

#include "platform/bitmap.h"

// Bounds against files whose header claims more than any real bitmap needs. A header beyond
// them is refused before anything is allocated from it.
inline constexpr int64_t kMaxBitmapPixels = int64_t{1} << 28;  // 1 GiB of pixel words
// No index of any depth addresses more entries than this; a larger count is a corrupt header.
inline constexpr uint32_t kMaxPaletteEntries = 65536;

// Reads `path` into a 32-bit bitmap. A file of 0 bytes gives a 0 x 0 bitmap.
// Raises EFOpenError when the file cannot be opened, EInvalidGraphic for a wrong signature or
// header, EReadError when the file ends before its header, palette or pixel rows do.
TBitmap ReadBmpFile(const std::string& path);

// The size ReadBmpFile would give `path`, from its header alone: nothing of the pixels is read or
// allocated. Raises the errors of the header as ReadBmpFile does.
struct BmpSize {
  int Width = 0;
  int Height = 0;
};
BmpSize ReadBmpSize(const std::string& path);
