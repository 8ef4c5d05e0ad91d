// Makes a target from a photograph: the photo upright, reduced to at most a given number of
// pixels in its own shape, each target pixel the exact mean of the photo's pixels it covers.
#pragma once

#include <string>

#include "platform/bitmap.h"

struct TargetSize {
  int Width = 0;
  int Height = 0;
  bool operator==(const TargetSize&) const = default;
};

// The largest tiles a target may have: far more than a run makes tiles (999), so that a user may
// ask for a large one, and few enough that it is made in memory in no time.
inline constexpr int kMaxTargetPixels = 1'000'000;

// The target's size for an upright photo of `width` x `height` pixels and at most `pixels`
// pixels: of the grids whose height is nearest to the photo's shape for the width, or whose width
// is for the height, around the largest that fit, the one nearest in shape (the ratio of the two
// shapes nearest 1), then the one of more pixels. Never larger than the photo in either direction.
TargetSize ChooseTargetSize(int width, int height, int pixels);

// The photo `photo` read upright and reduced to ChooseTargetSize's size: a JPEG through the
// program's own decoder (rows streamed, the orientation from its Exif segment), any other format
// Qt reads whole (with its orientation too), if its header says a size whose pixels fit (at most
// kMaxJpegPixels, and twice their words within half of MemoryLimitBytes). Raises the picture
// services' errors, EInvalidGraphic for a format Qt cannot read or a photo too large to read so,
// each naming the photo.
TBitmap ReducePhoto(const std::string& photo, int pixels);

// ReducePhoto written to `target` as a 24-bit Windows bitmap, whole or not at all. Before the
// photo is read: the target refused where it is the photo itself (or what its name holds is no
// regular file, or its folder cannot take it), and what a killed run of the same target left
// removed.
TargetSize MakeTarget(const std::string& photo, const std::string& target, int pixels);
