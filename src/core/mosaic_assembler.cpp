#include "mosaic_assembler.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "box_reducer.h"
#include "platform/bmp_reader.h"
#include "platform/exceptions.h"
#include "platform/exif_orientation.h"
#include "platform/jpeg.h"
#include "platform/system/input_file.h"
#include "striped_jpeg_writer.h"
#include "tile_assignment.h"

int CellScale(int width, int height, int cell) {
  const int64_t side = std::min(width, height);
  for (int eighths = 1; eighths < 8; ++eighths)
    if ((side * eighths + 7) / 8 >= cell) return eighths;  // libjpeg rounds a reduced size up
  return 8;
}

TBitmap TileCell(const std::string& path, int cell) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path);
  const int orientation = jpeg.Orientation();
  jpeg.StartDecode(CellScale(jpeg.Width(), jpeg.Height(), cell));
  const int width = jpeg.OutputWidth(), height = jpeg.OutputHeight();
  const bool turned = SwapsSides(orientation);
  const int uprightWidth = turned ? height : width, uprightHeight = turned ? width : height;
  const int side = std::min(uprightWidth, uprightHeight);
  const int left = (uprightWidth - side) / 2, top = (uprightHeight - side) / 2;
  const int boxes = std::min(side, cell);
  BoxReducer reducer(width, height, orientation, {left, top, left + side, top + side}, boxes, boxes);
  for (int y = 0; y < height; ++y) reducer.AddRow(jpeg.ReadRow());
  TBitmap square = reducer.Take();
  if (boxes == cell) return square;
  // A tile smaller than its cell: each cell pixel the square's pixel nearest its centre.
  TBitmap enlarged(cell, cell);
  for (int y = 0; y < cell; ++y) {
    const uint32_t* from = square.ScanLine(SamplePosition(y, side, cell));
    uint32_t* to = enlarged.ScanLine(y);
    for (int x = 0; x < cell; ++x) to[x] = from[SamplePosition(x, side, cell)];
  }
  return enlarged;
}

namespace {

// A tile's error, its message naming the tile.
class TileError : public Exception {
 public:
  using Exception::Exception;
};

MosaicLayout Layout(const TBitmap& target, int cell) {
  MosaicLayout layout{target.Width(), target.Height(), 0, cell};
  if (layout.Columns < 1 || layout.Rows < 1) throw Exception("The target holds no pixels");
  layout.Tiles = static_cast<int>(std::min<int64_t>(int64_t{layout.Columns} * layout.Rows, kMaxTiles));
  if (cell < kMinCell || int64_t{layout.Columns} * cell > kMaxJpegSide || int64_t{layout.Rows} * cell > kMaxJpegSide) {
    const int largest = kMaxJpegSide / std::max(layout.Columns, layout.Rows);
    throw Exception("A mosaic of " + std::to_string(layout.Columns) + " x " + std::to_string(layout.Rows) +
                    " cells of " + std::to_string(cell) + " pixels is not one a JPEG file holds (at most " +
                    std::to_string(kMaxJpegSide) + " pixels a side): cells of " + std::to_string(kMinCell) + " to " +
                    std::to_string(largest) + " pixels fit this target");
  }
  return layout;
}

TBitmap ReadTarget(const std::string& target) {
  try {
    return ReadBmpFile(target);
  } catch (const Exception& e) {
    throw Exception(NamingFile(target, e.Message()));
  }
}

// Makes the cells of the tiles on several threads, in tile order, at most `window` tiles ahead
// of the first one still held.
class CellMaker {
 public:
  CellMaker(const std::vector<std::string>& paths, int cell, int workers, size_t window)
      : paths_(paths), cell_(cell), window_(window), entries_(paths.size()) {
    const int threads = std::clamp(workers, 1, std::max(1, static_cast<int>(paths.size())));
    for (int i = 0; i < threads && !paths.empty(); ++i) threads_.emplace_back([this] { Work(); });
  }
  ~CellMaker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
  }
  CellMaker(const CellMaker&) = delete;
  CellMaker& operator=(const CellMaker&) = delete;

  // Waits for cell `k` and hands it over, or raises its error naming its tile.
  std::shared_ptr<const TBitmap> Take(size_t k) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entries_[k].Done; });
    if (entries_[k].Error) std::rethrow_exception(entries_[k].Error);
    return entries_[k].Cell;
  }
  // Cells before `k` are no longer needed.
  void Release(size_t k) {
    std::lock_guard lock(mutex_);
    for (size_t i = released_; i < std::min(k, entries_.size()); ++i) entries_[i].Cell.reset();
    released_ = std::max(released_, k);
    changed_.notify_all();
  }

 private:
  struct Entry {
    bool Done = false;
    std::shared_ptr<const TBitmap> Cell;
    std::exception_ptr Error;
  };

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || failed_ || (next_ < paths_.size() && next_ < released_ + window_); });
      if (stop_ || failed_ || next_ >= paths_.size()) return;
      const size_t k = next_++;
      lock.unlock();
      Entry entry;
      try {
        entry.Cell = std::make_shared<const TBitmap>(TileCell(paths_[k], cell_));
      } catch (const Exception& e) {
        entry.Error = std::make_exception_ptr(TileError(NamingFile(paths_[k], e.Message())));
      } catch (...) {
        entry.Error = std::current_exception();
      }
      entry.Done = true;
      lock.lock();
      failed_ = failed_ || entry.Error;  // the tiles after it are never used
      entries_[k] = std::move(entry);
      changed_.notify_all();
    }
  }

  const std::vector<std::string>& paths_;
  int cell_;
  size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool failed_ = false;
  size_t next_ = 0;
  size_t released_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::thread> threads_;
};

}  // namespace

MosaicLayout PlanMosaic(const std::string& target, int cell) {
  const TBitmap bitmap = ReadTarget(target);
  try {
    return Layout(bitmap, cell);
  } catch (const Exception& e) {
    throw Exception(NamingFile(target, e.Message()));
  }
}

MosaicLayout AssembleMosaic(const std::string& target, const std::string& tileDirectory, const std::string& mosaic,
                            int cell, int workers) {
  const TBitmap bitmap = ReadTarget(target);
  MosaicLayout layout;
  try {
    layout = Layout(bitmap, cell);
  } catch (const Exception& e) {
    throw Exception(NamingFile(target, e.Message()));
  }
  // Exactly the run's tiles, every one there before anything is written.
  std::vector<std::string> tiles;
  for (int k = 1; k <= layout.Tiles; ++k) tiles.push_back(TileFileName(tileDirectory, k));
  for (const std::string& tile : tiles) {
    try {
      OpenInputFile(tile);
    } catch (const Exception& e) {
      throw Exception(NamingFile(tile, e.Message()));
    }
  }

  const auto columns = static_cast<size_t>(layout.Columns);
  const auto side = static_cast<size_t>(cell);
  const auto threads = static_cast<size_t>(std::max(1, workers));
  try {
    StripedJpegWriter writer(mosaic, layout.Width(), layout.Height(), workers);
    CellMaker cells(tiles, cell, workers, columns + threads);
    std::vector<std::shared_ptr<const TBitmap>> band(columns);
    for (size_t row = 0; row < static_cast<size_t>(layout.Rows); ++row) {
      for (size_t column = 0; column < columns; ++column) {
        const size_t k = row * columns + column;
        band[column] = k < tiles.size() ? cells.Take(k) : nullptr;
      }
      const uint32_t* pixels = bitmap.ScanLine(static_cast<int>(row));
      for (size_t y = 0; y < side; ++y) {
        uint32_t* out = writer.NextRow();
        for (size_t column = 0; column < columns; ++column, out += side) {
          if (band[column])
            std::memcpy(out, band[column]->ScanLine(static_cast<int>(y)), side * sizeof(uint32_t));
          else
            std::fill(out, out + side, pixels[column] | 0xFF000000u);  // no tile: the pixel's own colour
        }
      }
      cells.Release((row + 1) * columns);
    }
    writer.Finish();
  } catch (const TileError&) {
    throw;
  } catch (const Exception& e) {
    throw Exception(NamingFile(mosaic, e.Message()));  // anything but a tile's is the output's
  }
  return layout;
}
