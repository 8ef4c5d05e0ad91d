#include "mosaic/box_reducer.h"

#include <algorithm>
#include <bit>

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
    lengths[static_cast<size_t>(i)] = static_cast<int>(int64_t{i + 1} * length / count - int64_t{i} * length / count);
  return lengths;
}

// The positions whose box is not -1 (they run together: the upright coordinate of a stored row
// or column moves one way).
BoxReducer::Span Inside(const std::vector<int>& boxes) {
  BoxReducer::Span span;
  const auto first = std::find_if(boxes.begin(), boxes.end(), [](int box) { return box >= 0; });
  const auto last = std::find_if(boxes.rbegin(), boxes.rend(), [](int box) { return box >= 0; });
  span.First = static_cast<int>(first - boxes.begin());
  span.Last = static_cast<int>(boxes.rend() - last);
  return span;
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
  const UprightSize upright(width, height, orientation);
  if (crop.Left < 0 || crop.Top < 0 || crop.Right > upright.Width || crop.Bottom > upright.Height || columns < 1 ||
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
  rows_ = Inside(stripOfRow_);
  columns_ = Inside(placeOfColumn_);
  boxWidths_ = BoxLengths(crop.Width(), columns);
  boxHeights_ = BoxLengths(crop.Height(), rows);
  sums_.assign(3 * static_cast<size_t>(swapped_ ? rows : columns), 0);
  result_ = TBitmap(columns, rows);
  for (int row = 0; row < rows; ++row) resultRows_.push_back(result_.ScanLine(row));
}

void BoxReducer::AddRow(const uint32_t* words, int firstColumn) {
  if (y_ >= height_) throw Exception("More rows than the picture has");
  const int strip = stripOfRow_[static_cast<size_t>(y_++)];
  if (strip != strip_) {
    if (strip_ >= 0) Finish(strip_);
    strip_ = strip;
  }
  if (strip < 0) return;
  if (firstColumn > columns_.First) throw Exception("A row without the crop's columns");
  uint64_t* sums = sums_.data();
  const int* places = placeOfColumn_.data();
  for (int x = columns_.First; x < columns_.Last; ++x) {
    const uint32_t word = words[x - firstColumn];
    uint64_t* box = sums + 3 * static_cast<size_t>(places[x]);
    box[0] += (word >> 16) & 255;
    box[1] += (word >> 8) & 255;
    box[2] += word & 255;
  }
}

void BoxReducer::SkipRows(int count) {
  for (int i = 0; i < count; ++i) {
    if (y_ >= height_ || stripOfRow_[static_cast<size_t>(y_)] >= 0) throw Exception("A row of the crop skipped");
    ++y_;
  }
}

namespace {

// The sum's mean over `n` pixels, rounded: a shift where n is a power of two (boxes of one, two or
// four pixels, the common case where a picture is decoded near its cell's size), a 32-bit division
// where the sum fits one, else a 64-bit one.
inline int Mean(uint64_t sum, uint64_t n) {
  sum += n / 2;
  if ((n & (n - 1)) == 0) return static_cast<int>(sum >> std::countr_zero(n));
  if (sum <= 0xFFFFFFFFu) return static_cast<int>(static_cast<uint32_t>(sum) / static_cast<uint32_t>(n));
  return static_cast<int>(sum / n);
}

}  // namespace

void BoxReducer::Finish(int strip) {
  const size_t places = sums_.size() / 3;
  for (size_t place = 0; place < places; ++place) {
    const int column = swapped_ ? strip : static_cast<int>(place);
    const int row = swapped_ ? static_cast<int>(place) : strip;
    const uint64_t n =
        uint64_t(boxWidths_[static_cast<size_t>(column)]) * uint64_t(boxHeights_[static_cast<size_t>(row)]);
    const uint64_t* box = &sums_[3 * place];
    resultRows_[static_cast<size_t>(row)][column] = PixelWord(Mean(box[0], n), Mean(box[1], n), Mean(box[2], n));
  }
  std::fill(sums_.begin(), sums_.end(), 0);
}

TBitmap BoxReducer::Take() {
  if (y_ < rows_.Last) throw Exception("A picture ended before the crop's last row");
  if (strip_ >= 0) Finish(strip_);
  strip_ = -1;
  return std::move(result_);
}
