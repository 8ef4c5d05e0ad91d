#include "run/tile_assignment.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/bmp_reader.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/system/replacing_file.h"
#include "run/tile_pipeline.h"

namespace {

// The distance the search minimises: the sum of the absolute differences of Y, Cb and Cr.
int32_t Distance(const YCbCr& a, const YCbCr& b) {
  return std::abs(a.Y - b.Y) + std::abs(a.Cb - b.Cb) + std::abs(a.Cr - b.Cr);
}

constexpr size_t kLeafEntries = 16;
constexpr int kMaxLevels = 100;  // far more than the coordinates' bits; bounds the search's stack

constexpr int32_t YCbCr::*kAxes[] = {&YCbCr::Y, &YCbCr::Cb, &YCbCr::Cr};

// The distance from `c` to the nearest point of the box [low, high].
int32_t DistanceToBox(const YCbCr& c, const YCbCr& low, const YCbCr& high) {
  auto gap = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo - v : v > hi ? v - hi : 0; };
  return gap(c.Y, low.Y, high.Y) + gap(c.Cb, low.Cb, high.Cb) + gap(c.Cr, low.Cr, high.Cr);
}

}  // namespace

ptrdiff_t NearestEntry(const std::vector<YCbCr>& candidates, const YCbCr& target, ptrdiff_t excluded, ptrdiff_t best) {
  int32_t smallest = kNoDistance;
  const auto count = static_cast<ptrdiff_t>(candidates.size());
  for (ptrdiff_t current = 0; current < count; ++current) {
    if (current == excluded) continue;
    const int32_t distance = Distance(target, candidates[static_cast<size_t>(current)]);
    if (distance <= smallest) {
      smallest = distance;
      best = current;
    }
  }
  return best;
}

NearestIndex::NearestIndex(const std::vector<YCbCr>& candidates) {
  points_.reserve(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) points_.push_back({candidates[i], static_cast<ptrdiff_t>(i)});
  if (points_.empty()) return;
  nodes_.reserve(2 * points_.size() / kLeafEntries + 1);
  nodes_.emplace_back();
  Build(0, 0, points_.size(), 0);
}

// Makes node `at` of points_[begin, end) and, below it, its two children: split at the middle of
// the box along the axis on which the entries spread most. (One pass over the entries a level,
// where splitting at the median takes several: building is most of a search's time.) Each split
// halves the box along that axis, so the tree is never deeper than the bits of the three
// coordinates; entries that are all equal make one leaf.
void NearestIndex::Build(size_t at, size_t begin, size_t end, int level) {
  Node node{points_[begin].colour, points_[begin].colour, begin, end};
  for (size_t i = begin; i < end; ++i) {
    const YCbCr& c = points_[i].colour;
    node.low = {std::min(node.low.Y, c.Y), std::min(node.low.Cb, c.Cb), std::min(node.low.Cr, c.Cr)};
    node.high = {std::max(node.high.Y, c.Y), std::max(node.high.Cb, c.Cb), std::max(node.high.Cr, c.Cr)};
  }
  int32_t YCbCr::*axis = kAxes[0];
  for (int32_t YCbCr::*a : kAxes)
    if (node.high.*a - node.low.*a > node.high.*axis - node.low.*axis) axis = a;
  if (end - begin > kLeafEntries && node.high.*axis > node.low.*axis && level < kMaxLevels) {
    // low <= split < high: both halves hold entries.
    const int32_t split = node.low.*axis + (node.high.*axis - node.low.*axis) / 2;
    const auto middle =
        std::partition(points_.begin() + static_cast<ptrdiff_t>(begin), points_.begin() + static_cast<ptrdiff_t>(end),
                       [axis, split](const Point& p) { return p.colour.*axis <= split; });
    node.children = nodes_.size();
    nodes_.resize(nodes_.size() + 2);
    const auto m = static_cast<size_t>(middle - points_.begin());
    Build(node.children, begin, m, level + 1);
    Build(node.children + 1, m, end, level + 1);
  }
  nodes_[at] = node;
}

ptrdiff_t NearestIndex::Nearest(const YCbCr& target, ptrdiff_t excluded, ptrdiff_t best) const {
  if (nodes_.empty()) return best;
  int32_t smallest = kNoDistance;
  bool found = false;
  // Nodes still to look at, nearer boxes on top, each with its box's distance: at most one per
  // level of the tree, plus one.
  struct Pending {
    size_t node;
    int32_t bound;
  };
  Pending stack[kMaxLevels + 2];
  size_t depth = 0;
  stack[depth++] = {0, DistanceToBox(target, nodes_[0].low, nodes_[0].high)};
  while (depth > 0) {
    const Pending next = stack[--depth];
    if (next.bound > smallest) continue;
    const Node& node = nodes_[next.node];
    if (node.children == 0) {
      for (size_t i = node.begin; i < node.end; ++i) {
        const Point& p = points_[i];
        if (p.index == excluded) continue;
        const int32_t distance = Distance(target, p.colour);
        // As in the full scan: the smallest distance, and among equals the latest entry.
        if (distance < smallest || (distance == smallest && (!found || p.index > best))) {
          smallest = distance;
          best = p.index;
          found = true;
        }
      }
      continue;
    }
    const size_t a = node.children, b = node.children + 1;
    const Pending left{a, DistanceToBox(target, nodes_[a].low, nodes_[a].high)};
    const Pending right{b, DistanceToBox(target, nodes_[b].low, nodes_[b].high)};
    const bool leftNearer = left.bound <= right.bound;
    stack[depth++] = leftNearer ? right : left;  // the farther one waits below
    stack[depth++] = leftNearer ? left : right;
  }
  return best;
}

std::vector<ptrdiff_t> TileAssignment::Search() const {
  // The entries' coordinates side by side, so the search reads one compact array.
  std::vector<YCbCr> coordinates;
  for (Position p = First; p != Last; ++p) coordinates.push_back({p->Y, p->Cb, p->Cr});
  const NearestIndex index(coordinates);

  std::vector<ptrdiff_t> picks;
  ptrdiff_t previous = -1;
  ptrdiff_t best = -1;
  int32_t carryY = 0, carryCb = 0, carryCr = 0;
  for (int32_t row = 0; row < TargetHeight; ++row) {
    const uint32_t* pixel = TargetBitmap.ScanLine(row);
    for (int32_t column = 0; column < TargetWidth; ++column, ++pixel) {
      const YCbCr colour = ColourTransform(Red(*pixel), Green(*pixel), Blue(*pixel));
      best = index.Nearest({colour.Y + carryY, colour.Cb + carryCb, colour.Cr + carryCr}, previous, best);
      if (best < 0) return picks;  // an empty catalogue has no pick
      const YCbCr& pick = coordinates[static_cast<size_t>(best)];
      // The pixel's own error, without the carry that came in.
      carryY = colour.Y - pick.Y;
      carryCb = colour.Cb - pick.Cb;
      carryCr = colour.Cr - pick.Cr;
      picks.push_back(best);
      if (picks.size() == static_cast<size_t>(kMaxTiles)) return picks;
      previous = best;
    }
  }
  return picks;
}

bool TileAssignment::Run(const std::function<void()>& tileWritten, const std::function<bool()>& stopRequested,
                         WaitMeter* meter) {
  TileNumber = 1;
  FailedPicture.clear();
  TargetBitmap = ReadBmpFile(TargetFileName);
  TargetWidth = TargetBitmap.Width();
  TargetHeight = TargetBitmap.Height();
  const std::vector<ptrdiff_t> picks = Search();

  // What an earlier run killed while it wrote may have left (where the file system makes only
  // named files); a run of another window into the same directory keeps its own.
  RemoveStaleTemporaryFiles(OutputDir, IsTileFileName);

  TilePipeline pipeline(First, picks, Workers, kTileCacheBytes, PreviewCellPixels, OutputDir, meter);
  for (size_t k = 0; k < picks.size(); ++k) {
    std::shared_ptr<const EncodedTile> tile;
    try {
      tile = pipeline.Take(k);
    } catch (...) {
      if (IsFileFault(std::current_exception())) FailedPicture = (First + picks[k])->FileName;
      throw;
    }
    Best = First + picks[k];
    pipeline.Write(k, *tile);  // tile TileNumber's file
    Cell = &tile->Cell;
    tileWritten();
    Cell = nullptr;
    ++TileNumber;
    Transcoded = pipeline.Transcoded();
    if (stopRequested()) return false;
  }
  return true;
}
