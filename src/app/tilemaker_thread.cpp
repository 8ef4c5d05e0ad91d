#include "tilemaker_thread.h"

#include <algorithm>
#include <cmath>

#include "error_box.h"
#include "main_form.h"
#include "tiles/tile_name.h"

void TileAssign::Execute() {
  try {
    const bool ended = Run([this] { QueueCell(); }, [this] { return Terminated(); }, Meter);
    FlushCells();
    if (ended) RunOnUiThread(&TileAssign::EnableStart);
  } catch (...) {
    // A run that stops half-way (a full disk, a vanished directory, a damaged picture, no memory
    // or no thread to be had) must say so: the cells of the tiles written are painted, START is
    // enabled again and the error box tells why, then the error ends the worker.
    const std::string message = ErrorText(std::current_exception());
    FlushCells();
    failure_ = FailedPicture.empty() ? message : FailedPicture + ": " + message;
    RunOnUiThread(&TileAssign::ShowFailure);
    throw;
  }
}

// Tiles are written in order and their cells painted in order; cells of tiles written within
// kUiCallInterval of the previous paint call wait for the next one.
void TileAssign::QueueCell() {
  if (Cell && !Cell->Empty()) pending_.push_back({TileNumber, *Cell});
  if (std::chrono::steady_clock::now() - lastCall_ >= kUiCallInterval) FlushCells();
}

void TileAssign::FlushCells() {
  if (pending_.empty()) return;
  RunOnUiThread(&TileAssign::DrawPreviewTile);
  pending_.clear();
  lastCall_ = std::chrono::steady_clock::now();
}

// The run is over: START comes back as the box shows, as at the end of any run.
void TileAssign::ShowFailure() {
  EnableStart();
  ShowErrorBox(failure_);
}

// The cells were reduced off the UI thread from the decodes that wrote the tiles: here they are
// only copied into place, in tile order.
void TileAssign::DrawPreviewTile() {
  for (const PendingCell& pending : pending_) {
    const TRect cell = PreviewCell(pending.TileNumber, TargetWidth);
    Form1->Image2->Canvas().StretchDraw(cell, pending.Cell, {0, 0, pending.Cell.Width(), pending.Cell.Height()});
    Form1->Image2->Changed(cell);
  }
}

void TileAssign::EnableStart() {
  startEnabled_ = true;
  Form1->ButtonStart->setEnabled(true);
}

namespace {

// The preview's size in units, from a surface at any ratio.
int Units(int pixels, double ratio) { return static_cast<int>(std::lround(pixels / ratio)); }

}  // namespace

TBitmap PreviewSurface(int width, int height, double ratio) {
  const int64_t pixels = std::min<int64_t>(int64_t{width} * height, kMaxTiles);
  if (pixels == 0) return TBitmap();
  const int columns = static_cast<int>(std::min<int64_t>(width, kMaxTiles));
  const int rows = static_cast<int>((pixels + width - 1) / width);
  TBitmap surface(DevicePixel(16 * columns, ratio), DevicePixel(16 * rows, ratio));
  surface.SetDevicePixelRatio(ratio);
  surface.FillRect({0, 0, 16 * columns, 16 * rows}, kWhite);
  return surface;
}

TBitmap RescalePreview(const TBitmap& preview, double ratio) {
  if (preview.Empty()) return TBitmap();
  const double old = preview.DevicePixelRatio();
  const int columns = Units(preview.Width(), old) / 16;
  const int rows = Units(preview.Height(), old) / 16;
  TBitmap surface(DevicePixel(16 * columns, ratio), DevicePixel(16 * rows, ratio));
  surface.SetDevicePixelRatio(ratio);
  surface.FillRect({0, 0, 16 * columns, 16 * rows}, kWhite);
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      const TRect cell = PreviewCell(row * columns + column + 1, columns);
      surface.StretchDraw(cell, preview, DeviceRect(cell, old));
    }
  return surface;
}

TRect PreviewCell(int32_t tileNumber, int32_t targetWidth) {
  const int32_t k = tileNumber - 1;
  const int32_t column = k % targetWidth;
  const int32_t row = k / targetWidth;
  return {16 * column, 16 * row, 16 * column + 15, 16 * row + 15};
}
