#include "box_reducer.h"

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/exif_orientation.h"

std::vector<int> BoxOf(int length, int count) {
  std::vector<int> box(static_cast<size_t>(std::max(length, 0)));
  for (int i = 0; i < count; ++i) {
    const auto begin = static_cast<size_t>(int64_t{i} * length / count);
    const auto end = static_cast<size_t>(int64_t{i + 1} * length / count);
    std::fill(box.begin() + static_cast<std::ptrdiff_t>(begin), box.begin() + static_cast<std::ptrdiff_t>(end), i);
  }
  return box;
}

namespace {

// The widths of `count` boxes over `length`.
std::vector<int> BoxLengths(int length, int count) {
  std::vector<int> lengths(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    lengths[static_cast<size_t>(i)] =
        static_cast<int>(int64_t{i + 1} * length / count - int64_t{i} * length / count);
  return lengths;
}

// For each of `positions` stored positions, whose upright coordinate `upright(i)` gives, the box
// within [first, first + length) of `count` boxes, or -1 outside it.
template <class Upright>
std::vector<int> Boxes(int positions, Upright upright, int first, int length, int count) {
  const std::vector<int> box = BoxOf(length, count);
  std::vector<int> boxes(static_cast<size_t>(positions), -1);
  for (int i = 0; i < positions; ++i) {
    const int u = upright(i) - first;
    if (u >= 0 && u < length) boxes[static_cast<size_t>(i)] = box[static_cast<size_t>(u)];
  }
  return boxes;
}

}  // namespace

BoxReducer::BoxReducer(int width, int height, int orientation, const TRect& crop, int columns, int rows)
    : swapped_(SwapsSides(orientation)), height_(height) {
  const int uprightWidth = swapped_ ? height : width;
  const int uprightHeight = swapped_ ? width : height;
  if (crop.Left < 0 || crop.Top < 0 || crop.Right > uprightWidth || crop.Bottom > uprightHeight || columns < 1 ||
      rows < 1 || columns > crop.Width() || rows > crop.Height())
    throw Exception("A picture cannot be reduced to more boxes than it has pixels");
  // Upright, a stored row is an upright row (its y) or, turned, an upright column (its x); the
  // upright coordinate of a stored row depends on the row alone, that of a column on the column.
  const auto rowX = [&](int y) { return UprightPosition(orientation, width, height, 0, y).X; };
  const auto rowY = [&](int y) { return UprightPosition(orientation, width, height, 0, y).Y; };
  const auto columnX = [&](int x) { return UprightPosition(orientation, width, height, x, 0).X; };
  const auto columnY = [&](int x) { return UprightPosition(orientation, width, height, x, 0).Y; };
  if (swapped_) {
    stripOfRow_ = Boxes(height, rowX, crop.Left, crop.Width(), columns);
    placeOfColumn_ = Boxes(width, columnY, crop.Top, crop.Height(), rows);
  } else {
    stripOfRow_ = Boxes(height, rowY, crop.Top, crop.Height(), rows);
    placeOfColumn_ = Boxes(width, columnX, crop.Left, crop.Width(), columns);
  }
  boxWidths_ = BoxLengths(crop.Width(), columns);
  boxHeights_ = BoxLengths(crop.Height(), rows);
  sums_.assign(3 * static_cast<size_t>(swapped_ ? rows : columns), 0);
  result_ = TBitmap(columns, rows);
}

void BoxReducer::AddRow(const uint32_t* words) {
  if (y_ >= height_) throw Exception("More rows than the picture has");
  const int strip = stripOfRow_[static_cast<size_t>(y_++)];
  if (strip != strip_) {
    if (strip_ >= 0) Finish(strip_);
    strip_ = strip;
  }
  if (strip < 0) return;
  uint64_t* sums = sums_.data();
  const size_t width = placeOfColumn_.size();
  for (size_t x = 0; x < width; ++x) {
    const int place = placeOfColumn_[x];
    if (place < 0) continue;
    const uint32_t word = words[x];
    uint64_t* box = sums + 3 * static_cast<size_t>(place);
    box[0] += (word >> 16) & 255;
    box[1] += (word >> 8) & 255;
    box[2] += word & 255;
  }
}

void BoxReducer::Finish(int strip) {
  const size_t places = sums_.size() / 3;
  for (size_t place = 0; place < places; ++place) {
    const int column = swapped_ ? strip : static_cast<int>(place);
    const int row = swapped_ ? static_cast<int>(place) : strip;
    const uint64_t n = uint64_t(boxWidths_[static_cast<size_t>(column)]) * uint64_t(boxHeights_[static_cast<size_t>(row)]);
    const uint64_t* box = &sums_[3 * place];
    const auto mean = [n](uint64_t sum) { return static_cast<int>((sum + n / 2) / n); };
    result_.ScanLine(row)[column] = PixelWord(mean(box[0]), mean(box[1]), mean(box[2]));
  }
  std::fill(sums_.begin(), sums_.end(), 0);
}

TBitmap BoxReducer::Take() {
  if (y_ != height_) throw Exception("A picture ended before its last row");
  if (strip_ >= 0) Finish(strip_);
  strip_ = -1;
  return std::move(result_);
}
