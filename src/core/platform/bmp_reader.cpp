#include "platform/bmp_reader.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/exceptions.h"
#include "platform/system/input_file.h"

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic(platform_text::kInvalidBitmap); }
[[noreturn]] void Short() { throw EReadError(platform_text::kReadError); }

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Reads exactly `size` bytes or raises EReadError.
void ReadExact(FILE* file, uint8_t* data, size_t size) {
  if (std::fread(data, 1, size, file) != size) Short();
}

void SeekTo(FILE* file, int64_t offset) {
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) Short();
}

// One colour channel of a BITFIELDS pixel: where it sits and how to bring it to 8 bits.
class Channel {
 public:
  explicit Channel(uint32_t mask) : mask_(mask) {
    if (mask == 0) return;
    shift_ = std::countr_zero(mask);
    bits_ = std::bit_width(mask >> shift_);
  }
  int operator()(uint32_t pixel) const {
    if (bits_ == 0) return 0;
    const uint32_t value = (pixel & mask_) >> shift_;
    // Narrow channels are shifted up, not stretched: 5-bit 31 becomes 248, as Windows shows it.
    return static_cast<int>(bits_ >= 8 ? value >> (bits_ - 8) : value << (8 - bits_));
  }

 private:
  uint32_t mask_ = 0;
  int shift_ = 0;
  int bits_ = 0;
};

struct Header {
  int64_t offBits = 0;
  uint32_t headerSize = 0;
  bool core = false;
  int64_t width = 0;
  int64_t height = 0;  // always positive; topDown keeps the sign
  bool topDown = false;
  int bitCount = 0;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  std::array<uint32_t, 3> masks{};  // red, green, blue
  bool masksInHeader = false;
};

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3 };

Header ReadHeader(FILE* file) {
  uint8_t fileHeader[14];
  ReadExact(file, fileHeader, sizeof fileHeader);
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M') Invalid();
  Header h;
  h.offBits = U32(fileHeader + 10);  // bfSize is unreliable in real files and is ignored

  uint8_t info[124];
  ReadExact(file, info, 4);
  h.headerSize = U32(info);
  switch (h.headerSize) {
    case 12: case 40: case 52: case 56: case 108: case 124: break;
    default: Invalid();
  }
  ReadExact(file, info + 4, h.headerSize - 4);

  int planes = 0;
  if (h.headerSize == 12) {
    h.core = true;
    h.width = U16(info + 4);
    h.height = U16(info + 6);
    planes = U16(info + 8);
    h.bitCount = U16(info + 10);
  } else {
    h.width = static_cast<int32_t>(U32(info + 4));
    const int64_t height = static_cast<int32_t>(U32(info + 8));
    h.topDown = height < 0;
    h.height = height < 0 ? -height : height;
    planes = U16(info + 12);
    h.bitCount = U16(info + 14);
    h.compression = U32(info + 16);
    h.colorsUsed = U32(info + 32);
    if (h.headerSize >= 52) {
      h.masks = {U32(info + 40), U32(info + 44), U32(info + 48)};
      h.masksInHeader = true;
    }
  }

  if (planes != 1) Invalid();
  switch (h.bitCount) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: Invalid();
  }
  switch (h.compression) {
    case kRgb: break;
    case kRle8: if (h.bitCount != 8 || h.topDown) Invalid(); break;
    case kRle4: if (h.bitCount != 4 || h.topDown) Invalid(); break;
    case kBitfields: if (h.bitCount != 16 && h.bitCount != 32) Invalid(); break;
    default: Invalid();
  }
  if (h.width <= 0 || h.height <= 0) Invalid();
  if (h.width * h.height > kMaxBitmapPixels) Invalid();
  if (h.colorsUsed > kMaxPaletteEntries) Invalid();

  if (h.compression == kBitfields && !h.masksInHeader) {
    uint8_t masks[12];
    ReadExact(file, masks, sizeof masks);
    h.masks = {U32(masks), U32(masks + 4), U32(masks + 8)};
  } else if (h.compression == kRgb && h.bitCount == 16) {
    h.masks = {0x7C00, 0x03E0, 0x001F};
  } else if (h.compression == kRgb && h.bitCount == 32) {
    h.masks = {0xFF0000, 0x00FF00, 0x0000FF};
  }
  return h;
}

// The colour table of a paletted bitmap; indexes it does not cover are black.
std::array<uint32_t, 256> ReadPalette(FILE* file, const Header& h) {
  std::array<uint32_t, 256> palette{};
  if (h.bitCount > 8) return palette;
  const uint32_t full = 1u << h.bitCount;
  uint32_t count = full;
  const int entrySize = h.core ? 3 : 4;
  if (h.core) {
    // The core header has no colour count: the table fills the space before the pixels.
    const int64_t tableStart = 14 + 12;
    if (h.offBits > tableStart) count = static_cast<uint32_t>(std::min<int64_t>(full, (h.offBits - tableStart) / 3));
  } else if (h.colorsUsed != 0) {
    count = std::min(h.colorsUsed, full);
  }
  std::vector<uint8_t> table(static_cast<size_t>(count) * entrySize);
  ReadExact(file, table.data(), table.size());
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = table.data() + i * entrySize;
    palette[i] = PixelWord(e[2], e[1], e[0]);
  }
  return palette;
}

class RowConverter {
 public:
  RowConverter(const Header& h, const std::array<uint32_t, 256>& palette)
      : h_(h), palette_(palette), red_(h.masks[0]), green_(h.masks[1]), blue_(h.masks[2]) {}

  void operator()(const uint8_t* row, uint32_t* out) const {
    const int64_t width = h_.width;
    switch (h_.bitCount) {
      case 1: case 2: case 4: case 8: {
        const int bits = h_.bitCount;
        const int perByte = 8 / bits;
        const uint32_t mask = (1u << bits) - 1;
        for (int64_t x = 0; x < width; ++x) {
          const int shift = 8 - bits * static_cast<int>(x % perByte + 1);
          out[x] = palette_[(row[x / perByte] >> shift) & mask];
        }
        break;
      }
      case 16:
        for (int64_t x = 0; x < width; ++x) out[x] = Convert(U16(row + 2 * x));
        break;
      case 24:
        for (int64_t x = 0; x < width; ++x) out[x] = PixelWord(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        break;
      case 32:
        for (int64_t x = 0; x < width; ++x) out[x] = Convert(U32(row + 4 * x));
        break;
    }
  }

 private:
  uint32_t Convert(uint32_t pixel) const { return PixelWord(red_(pixel), green_(pixel), blue_(pixel)); }

  const Header& h_;
  const std::array<uint32_t, 256>& palette_;
  Channel red_, green_, blue_;
};

TBitmap ReadUncompressed(FILE* file, int64_t fileSize, const Header& h, const std::array<uint32_t, 256>& palette) {
  const int64_t rowBytes = (h.width * h.bitCount + 31) / 32 * 4;
  const int64_t usedBytes = (h.width * h.bitCount + 7) / 8;
  // The last row may lack its padding; every pixel must be there.
  if (h.offBits + rowBytes * (h.height - 1) + usedBytes > fileSize) Short();

  TBitmap bitmap(static_cast<int>(h.width), static_cast<int>(h.height));
  SeekTo(file, h.offBits);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes), 0);
  const RowConverter convert(h, palette);
  for (int64_t i = 0; i < h.height; ++i) {
    const size_t want = static_cast<size_t>(i + 1 < h.height ? rowBytes : usedBytes);
    ReadExact(file, row.data(), want);
    const int64_t y = h.topDown ? i : h.height - 1 - i;
    convert(row.data(), bitmap.ScanLine(static_cast<int>(y)));
  }
  return bitmap;
}

// Run-length coded pixels (RLE8, RLE4). Runs and deltas that leave the picture are clipped;
// pixels the stream never sets stay black. A stream that ends before its end-of-bitmap mark
// while rows remain is a short file.
TBitmap ReadRunLength(FILE* file, int64_t fileSize, const Header& h, const std::array<uint32_t, 256>& palette) {
  if (h.offBits >= fileSize) Short();
  TBitmap bitmap(static_cast<int>(h.width), static_cast<int>(h.height));
  bitmap.FillRect({0, 0, bitmap.Width(), bitmap.Height()}, 0);
  SeekTo(file, h.offBits);

  const bool four = h.compression == kRle4;
  int64_t x = 0;
  int64_t line = 0;  // counted from the bottom row
  auto next = [file]() {
    const int c = getc(file);
    if (c == EOF) Short();
    return static_cast<uint8_t>(c);
  };
  auto put = [&](uint8_t index) {
    if (x < h.width && line < h.height) bitmap.ScanLine(static_cast<int>(h.height - 1 - line))[x] = palette[index];
    ++x;
  };

  while (line < h.height) {
    const uint8_t count = next();
    const uint8_t value = next();
    if (count > 0) {
      for (int i = 0; i < count; ++i) put(four ? ((i & 1) ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      ++line;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      x += next();
      line += next();
    } else {
      const int bytes = four ? (value + 1) / 2 : value;
      int i = 0;
      for (int b = 0; b < bytes; ++b) {
        const uint8_t byte = next();
        if (four) {
          put(byte >> 4);
          if (++i < value) put(byte & 15);
          ++i;
        } else {
          put(byte);
        }
      }
      if (bytes & 1) next();  // absolute runs are padded to a whole 16-bit word
    }
  }
  return bitmap;
}

}  // namespace

BmpSize ReadBmpSize(const std::string& path) {
  const InputFile file = OpenInputFile(path);
  const int64_t fileSize = InputFileSize(file.get());
  if (fileSize < 0) throw FileOpenError(path, errno);
  if (fileSize == 0) return {};
  const Header h = ReadHeader(file.get());
  return {static_cast<int>(h.width), static_cast<int>(h.height)};
}

TBitmap ReadBmpFile(const std::string& path) {
  const InputFile file = OpenInputFile(path);
  const int64_t fileSize = InputFileSize(file.get());
  if (fileSize < 0) throw FileOpenError(path, errno);
  if (fileSize == 0) return TBitmap();

  const Header h = ReadHeader(file.get());
  const std::array<uint32_t, 256> palette = ReadPalette(file.get(), h);
  if (h.offBits > fileSize) Short();
  if (h.compression == kRle8 || h.compression == kRle4) return ReadRunLength(file.get(), fileSize, h, palette);
  return ReadUncompressed(file.get(), fileSize, h, palette);
}
