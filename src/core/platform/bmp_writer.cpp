/*
 * Builds a whole 24-bit bitmap file in memory and hands it to WriteFileReplacing in one piece.
 * BmpFileBytes sizes a zeroed buffer first, then fills headers and pixels at computed offsets, so
 * header fields it does not write stay 0.
 */
#include "platform/bmp_writer.h"

#include "platform/system/replacing_file.h"

namespace {

void Put16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value & 255);
  bytes[at + 1] = static_cast<uint8_t>((value >> 8) & 255);
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

}  // namespace

std::vector<uint8_t> BmpFileBytes(const TBitmap& bitmap) {
  constexpr size_t kHeaders = 14 + 40;
  const auto width = static_cast<size_t>(bitmap.Width());
  const auto height = static_cast<size_t>(bitmap.Height());
  // Three bytes a pixel, rounded up to a multiple of four: width 5 needs 15 bytes and gets rows of
  // 16, whose spare byte keeps its 0.
  const size_t rowBytes = (width * 3 + 3) / 4 * 4;
  std::vector<uint8_t> bytes(kHeaders + rowBytes * height, 0);
  bytes[0] = 'B';
  bytes[1] = 'M';
  Put32(bytes, 2, static_cast<uint32_t>(bytes.size()));
  Put32(bytes, 10, kHeaders);
  Put32(bytes, 14, 40);
  Put32(bytes, 18, static_cast<uint32_t>(width));
  Put32(bytes, 22, static_cast<uint32_t>(height));  // positive: the bottom row first
  Put16(bytes, 26, 1);                              // planes
  Put16(bytes, 28, 24);                             // bits a pixel
  Put32(bytes, 34, static_cast<uint32_t>(rowBytes * height));
  Put32(bytes, 38, 2835);  // 72 pixels an inch, as pixels a metre
  Put32(bytes, 42, 2835);
  for (size_t y = 0; y < height; ++y) {
    const uint32_t* words = bitmap.ScanLine(static_cast<int>(y));
    // The bitmap's row 0 goes last: with height 3 it starts two rows past the headers, and row 2
    // directly after them.
    uint8_t* out = bytes.data() + kHeaders + (height - 1 - y) * rowBytes;
    for (size_t x = 0; x < width; ++x) {
      *out++ = static_cast<uint8_t>(Blue(words[x]));
      *out++ = static_cast<uint8_t>(Green(words[x]));
      *out++ = static_cast<uint8_t>(Red(words[x]));
    }
  }
  return bytes;
}

void WriteBmpFile(const std::string& path, const TBitmap& bitmap) { WriteFileReplacing(path, BmpFileBytes(bitmap)); }
