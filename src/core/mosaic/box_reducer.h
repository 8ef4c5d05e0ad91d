// Reduces a picture whose rows stream in as stored to the means of boxes of its upright self:
// a rectangle of the upright picture divided into columns x rows boxes, each output pixel the
// exact mean of the pixels of its box (integers only: the same result on every processor). Box
// edges fall on floor(i * length / count), so every pixel counts in exactly one box.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bitmap.h"

class BoxReducer {
 public:
  // `width` x `height` stored pixels, shown upright by EXIF `orientation`; of the upright picture,
  // `crop` (in its coordinates, within it) gives `columns` x `rows` boxes (1 to its width and
  // height: every box holds a pixel).
  BoxReducer(int width, int height, int orientation, const TRect& crop, int columns, int rows);

  // The stored rows and columns that fall in the crop: [first, last).
  struct Span {
    int First = 0;
    int Last = 0;
  };
  Span StoredRows() const { return rows_; }
  Span StoredColumns() const { return columns_; }

  // The next stored row, top first: pixel words of the stored columns from `firstColumn` on, at
  // least to the last one of StoredColumns().
  void AddRow(const uint32_t* words, int firstColumn = 0);
  // Passes over `count` stored rows outside the crop.
  void SkipRows(int count);
  // After the last row of StoredRows(): the means, upright, `columns` x `rows`, each rounded.
  TBitmap Take();

 private:
  void Finish(int strip);

  bool swapped_;  // stored rows run along upright columns (orientations 5 to 8)
  int height_;
  int y_ = 0;  // the next stored row
  // The box strip (an upright row of boxes, or a column when swapped) of each stored row, and the
  // place within that strip of each stored column; -1 outside the crop.
  std::vector<int> stripOfRow_;
  std::vector<int> placeOfColumn_;
  Span rows_, columns_;
  std::vector<int> boxWidths_, boxHeights_;
  int strip_ = -1;              // the strip being summed
  std::vector<uint64_t> sums_;  // its boxes' red, green and blue sums
  TBitmap result_;
  std::vector<uint32_t*> resultRows_;
};

// The box of each of `length` positions, in `count` boxes: floor(i * length / count) starts box i.
std::vector<int> BoxOf(int length, int count);
