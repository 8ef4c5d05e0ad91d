#include "platform/exif_orientation.h"

#include <cstring>

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShort = 3;
constexpr size_t kExifHeader = 6;  // "Exif\0\0"
constexpr size_t kEntrySize = 12;

// A TIFF structure's bytes, read in the byte order its header names; every read is bounds-checked.
class TiffReader {
 public:
  TiffReader(const uint8_t* bytes, size_t size, bool bigEndian) : bytes_(bytes), size_(size), big_(bigEndian) {}
  bool Has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }
  uint16_t U16(size_t offset) const {
    const uint8_t* p = bytes_ + offset;
    return big_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t U32(size_t offset) const {
    const uint32_t high = U16(offset), low = U16(offset + 2);
    return big_ ? high << 16 | low : low << 16 | high;
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
  bool big_;
};

}  // namespace

int ExifOrientation(const uint8_t* payload, size_t size) {
  if (size < kExifHeader + 8 || std::memcmp(payload, "Exif\0\0", kExifHeader) != 0) return kNoOrientation;
  const uint8_t* tiff = payload + kExifHeader;
  const size_t tiffSize = size - kExifHeader;
  bool big;
  if (tiff[0] == 'I' && tiff[1] == 'I')
    big = false;
  else if (tiff[0] == 'M' && tiff[1] == 'M')
    big = true;
  else
    return kNoOrientation;
  const TiffReader r(tiff, tiffSize, big);
  if (r.U16(2) != 42) return kNoOrientation;
  const size_t directory = r.U32(4);
  if (!r.Has(directory, 2)) return kNoOrientation;
  const size_t entries = r.U16(directory);
  for (size_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + i * kEntrySize;
    if (!r.Has(entry, kEntrySize)) return kNoOrientation;
    if (r.U16(entry) != kOrientationTag) continue;
    if (r.U16(entry + 2) != kShort || r.U32(entry + 4) != 1) return kNoOrientation;
    const int value = r.U16(entry + 8);  // a SHORT sits at the start of the value field
    return value >= 1 && value <= 8 ? value : kNoOrientation;
  }
  return kNoOrientation;
}

std::vector<uint8_t> ExifOrientationSegment(int orientation) {
  const auto value = static_cast<uint8_t>(orientation);
  return {
      'E', 'x', 'i', 'f', 0, 0,  //
      'M', 'M', 0, 42,           // big-endian TIFF
      0, 0, 0, 8,                // the first directory right after the header
      0, 1,                      // one entry
      0x01, 0x12, 0, 3,          // Orientation, SHORT
      0, 0, 0, 1,                // one value
      0, value, 0, 0,            // the value, padded to four bytes
      0, 0, 0, 0,                // no further directory
  };
}

PixelPosition StoredPosition(int orientation, int width, int height, int x, int y) {
  switch (orientation) {
    case 2: return {width - 1 - x, y};               // mirrored left to right
    case 3: return {width - 1 - x, height - 1 - y};  // turned half round
    case 4: return {x, height - 1 - y};              // mirrored top to bottom
    case 5: return {y, x};                           // mirrored along the main diagonal
    case 6: return {y, height - 1 - x};              // to be turned a quarter clockwise
    case 7: return {width - 1 - y, height - 1 - x};  // mirrored along the other diagonal
    case 8: return {width - 1 - y, x};               // to be turned a quarter anticlockwise
    default: return {x, y};
  }
}

PixelPosition UprightPosition(int orientation, int width, int height, int x, int y) {
  switch (orientation) {
    case 2: return {width - 1 - x, y};
    case 3: return {width - 1 - x, height - 1 - y};
    case 4: return {x, height - 1 - y};
    case 5: return {y, x};
    case 6: return {height - 1 - y, x};
    case 7: return {height - 1 - y, width - 1 - x};
    case 8: return {y, width - 1 - x};
    default: return {x, y};
  }
}
