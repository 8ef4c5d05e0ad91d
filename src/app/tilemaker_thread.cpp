#include "tilemaker_thread.h"

#include <algorithm>

#include "error_box.h"
#include "main_form.h"

void TileAssign::Execute() {
  try {
    const bool ended = Run([this] { QueueCell(); }, [this] { return Terminated(); });
    FlushCells();
    if (ended) RunOnUiThread(&TileAssign::EnableStart);
  } catch (const Exception& e) {
    // A run that stops half-way (a full disk, a vanished directory, a damaged picture) must say
    // so: the cells of the tiles written are painted, the error box tells why, then the error
    // ends the worker as before.
    FlushCells();
    failure_ = FailedPicture.empty() ? e.Message() : FailedPicture + ": " + e.Message();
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

void TileAssign::ShowFailure() { ShowErrorBox(failure_); }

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

TBitmap PreviewSurface(int width, int height) {
  const int64_t pixels = std::min<int64_t>(int64_t{width} * height, kMaxTiles);
  if (pixels == 0) return TBitmap();
  const int64_t columns = std::min<int64_t>(width, kMaxTiles);
  const int64_t rows = (pixels + width - 1) / width;
  TBitmap surface(static_cast<int>(16 * columns), static_cast<int>(16 * rows));
  surface.FillRect({0, 0, surface.Width(), surface.Height()}, kWhite);
  return surface;
}

TRect PreviewCell(int32_t tileNumber, int32_t targetWidth) {
  const int32_t k = tileNumber - 1;
  const int32_t column = k % targetWidth;
  const int32_t row = k / targetWidth;
  return {16 * column, 16 * row, 16 * column + 15, 16 * row + 15};
}
