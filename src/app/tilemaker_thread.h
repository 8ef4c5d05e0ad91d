// The tile assignment worker: one run of the assignment on its own thread, painting each tile
// into the preview and enabling START at the end, both through the UI thread. A run that fails
// enables START too and shows its error in the error box.
#pragma once

#include <atomic>
#include <chrono>
#include <vector>

#include "catalogue/catalogue_scan.h"
#include "platform/thread.h"
#include "run/tile_assignment.h"

// The device pixels per unit of the screen the preview is on: set on the UI thread, read by the
// threads that make cells. Copies take the value.
class ScreenScale {
 public:
  ScreenScale(double ratio = 1.0) : ratio_(ratio) {}  // NOLINT: a scale is a number
  ScreenScale(const ScreenScale& other) : ratio_(other.Get()) {}
  ScreenScale& operator=(const ScreenScale& other) { return *this = other.Get(); }
  ScreenScale& operator=(double ratio) {
    ratio_.store(ratio, std::memory_order_relaxed);
    return *this;
  }
  double Get() const { return ratio_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> ratio_;
};

class TileAssign : public TThread, public TileAssignment {
 public:
  explicit TileAssign(bool createSuspended) : TThread(createSuspended) {
    PreviewCellPixels = [this] { return DevicePixel(kPreviewCell, PreviewScale.Get()); };
  }

  // Device pixels per unit of the screen the preview is on; may change during the run (the
  // window moved to another screen), and the cells transcoded after that follow it.
  ScreenScale PreviewScale;
  ~TileAssign() override { WaitFor(); }

  // The run's own copy of the catalogue, taken at START: choosing the base directory again
  // during the run cannot disturb it. First and Last point into it.
  TilePictures Catalogue;

  // True once EnableStart has run: the run is over as far as the window is concerned.
  bool StartEnabled() const { return startEnabled_; }

 protected:
  void Execute() override;

 private:
  void DrawPreviewTile();
  void EnableStart();
  void ShowFailure();

  // Cells of tiles already written, waiting for the next DrawPreviewTile call: at most one call
  // every kUiCallInterval goes to the UI thread.
  void QueueCell();
  void FlushCells();
  struct PendingCell {
    int32_t TileNumber;
    TBitmap Cell;
  };
  std::vector<PendingCell> pending_;
  std::chrono::steady_clock::time_point lastCall_{};

  bool startEnabled_ = false;  // touched on the UI thread only
  std::string failure_;        // the error box's text when the run failed
};

// The preview's drawing surface for a target of `width` x `height` pixels: white, 16 x 16 units
// a cell, holding only the rows of cells that a run can paint (its first kMaxTiles pixels), at
// `ratio` device pixels a unit.
TBitmap PreviewSurface(int width, int height, double ratio = 1.0);

// `preview` drawn anew at `ratio` device pixels a unit, for a screen of another scale: each cell's
// pixels scaled into the cell's new device rectangle, the lines between cells left white.
TBitmap RescalePreview(const TBitmap& preview, double ratio);

// The rectangle, within the preview, that tile `tileNumber` of a target `targetWidth` wide is
// painted into: 15 x 15 units at the top-left of its 16 x 16 cell.
TRect PreviewCell(int32_t tileNumber, int32_t targetWidth);
