// A photograph's EXIF orientation: how its stored pixels are turned to show it upright. Phones
// store a portrait photo as landscape pixels and this one tag. Tiles carry the tag alone, never
// the rest of the photo's metadata (its GPS position, its camera).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// 1 to 8 as EXIF numbers them; 0 where a picture has no orientation.
inline constexpr int kNoOrientation = 0;

// The orientation of an APP1 segment's payload: "Exif\0\0" and a TIFF structure, whose own header
// says its byte order ("II" little-endian, "MM" big-endian). The tag of the first image directory,
// a SHORT of 1 to 8; 0 for anything else, a segment cut short or out of bounds included.
int ExifOrientation(const uint8_t* payload, size_t size);

// The payload of an APP1 segment that holds only `orientation` (1 to 8): 32 bytes, big-endian.
std::vector<uint8_t> ExifOrientationSegment(int orientation);

// Whether the picture is turned a quarter (5 to 8): upright, its width is its stored height.
inline constexpr bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The size of a picture of `width` x `height` stored pixels as it shows upright.
struct UprightSize {
  int Width;
  int Height;
  UprightSize(int width, int height, int orientation)
      : Width(SwapsSides(orientation) ? height : width), Height(SwapsSides(orientation) ? width : height) {}
};

// Where the pixel at (x, y) of the upright picture lies in the stored one, `width` x `height`
// stored pixels.
struct PixelPosition {
  int X;
  int Y;
};
PixelPosition StoredPosition(int orientation, int width, int height, int x, int y);
// The other way: where the stored pixel at (x, y) of `width` x `height` shows upright.
PixelPosition UprightPosition(int orientation, int width, int height, int x, int y);
