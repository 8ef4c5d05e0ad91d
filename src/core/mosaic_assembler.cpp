#include "mosaic_assembler.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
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
  // Only the middle square's rows and columns are made: the rest of the picture is passed over.
  const BoxReducer::Span rows = reducer.StoredRows(), columns = reducer.StoredColumns();
  if (columns.Last - columns.First < width) jpeg.CropColumns(columns.First, columns.Last - columns.First);
  jpeg.SkipRows(rows.First);
  reducer.SkipRows(rows.First);
  for (int y = rows.First; y < rows.Last; ++y) reducer.AddRow(jpeg.ReadRow(), jpeg.FirstColumn());
  TBitmap square = reducer.Take();
  if (boxes == cell) return square;
  // A tile smaller than its cell: each cell pixel the square's pixel nearest its centre.
  std::vector<int> from(static_cast<size_t>(cell));
  for (int i = 0; i < cell; ++i) from[static_cast<size_t>(i)] = SamplePosition(i, side, cell);
  TBitmap enlarged(cell, cell);
  for (int y = 0; y < cell; ++y) {
    const uint32_t* source = square.ScanLine(from[static_cast<size_t>(y)]);
    uint32_t* to = enlarged.ScanLine(y);
    if (y > 0 && from[static_cast<size_t>(y)] == from[static_cast<size_t>(y - 1)]) {
      std::memcpy(to, enlarged.ScanLine(y - 1), static_cast<size_t>(cell) * sizeof(uint32_t));
      continue;
    }
    for (int x = 0; x < cell; ++x) to[x] = source[from[static_cast<size_t>(x)]];
  }
  return enlarged;
}

namespace {

// One band of the mosaic: a row of cells, each its tile's cell or none, and the target's row.
// Its end (once the last stripe that needs it has its rows) calls `Gone`.
struct Band {
  std::vector<std::shared_ptr<const TBitmap>> Cells;
  const uint32_t* Target = nullptr;  // the target bitmap's row, which outlives the band
  std::function<void()> Gone;
  ~Band() {
    if (Gone) Gone();
  }
  // Row `y` of the band, cells of `cell` pixels, into `out`.
  void Row(int y, int cell, uint32_t* out) const {
    const auto side = static_cast<size_t>(cell);
    for (size_t column = 0; column < Cells.size(); ++column, out += side) {
      if (Cells[column])
        std::memcpy(out, Cells[column]->ScanLine(y), side * sizeof(uint32_t));
      else
        std::fill(out, out + side, Target[column] | 0xFF000000u);  // no tile: the pixel's own colour
    }
  }
};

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
// of the first band still held, `columns` tiles a band.
class CellMaker {
 public:
  CellMaker(const std::vector<std::string>& paths, int cell, int workers, size_t columns, size_t window)
      : paths_(paths), cell_(cell), columns_(columns), window_(window), entries_(paths.size()) {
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
  // Band `band` is no longer held by anyone: its cells have gone (bands may go in any order).
  void BandGone(size_t band) {
    std::lock_guard lock(mutex_);
    if (gone_.size() <= band) gone_.resize(band + 1, false);
    gone_[band] = true;
    while (leading_ < gone_.size() && gone_[leading_]) {
      for (size_t i = leading_ * columns_; i < std::min((leading_ + 1) * columns_, entries_.size()); ++i)
        entries_[i].Cell.reset();
      ++leading_;
    }
    released_ = leading_ * columns_;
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
  size_t columns_;
  size_t window_;
  std::vector<bool> gone_;  // of each band
  size_t leading_ = 0;      // bands gone from the first on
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
  try {
    // The cells of the bands one stripe may span are made (a stripe of 16 rows spans one band of
    // cells of 16, 32, ... rows; up to three of cells of 8 to 15), and two cells more for each
    // thread, so that the decoders go on while the encoders finish a band: the memory of about one
    // band of cells, which goes as soon as the last stripe of a band has its rows. (A second band
    // ahead gained little more speed for its memory: at 1024-pixel cells on 15 cores, 3.80 s and
    // 362 MB against 3.87 s and 341 MB; one cell a thread, 4.21 s and 284 MB.) The cells outlive
    // the writer, whose stripes hold bands.
    const size_t spans = cell % kStripeRows == 0 ? 1 : static_cast<size_t>((kStripeRows - 1) / cell + 2);
    CellMaker cells(tiles, cell, workers, columns, spans * columns + 2 * static_cast<size_t>(std::max(1, workers)));
    StripedJpegWriter writer(mosaic, layout.Width(), layout.Height(), workers);
    std::vector<std::shared_ptr<const Band>> bands;  // bands [first, first + bands.size())
    int first = 0;
    const int stripes = (layout.Height() + kStripeRows - 1) / kStripeRows;
    for (int stripe = 0; stripe < stripes; ++stripe) {
      const int top = stripe * kStripeRows, bottom = std::min(top + kStripeRows, layout.Height());
      // The bands before this stripe's rows go; those its rows fall in are made.
      for (; first < top / cell; ++first) {
        if (!bands.empty()) bands.erase(bands.begin());
      }
      while (first + static_cast<int>(bands.size()) <= (bottom - 1) / cell) {
        const auto row = static_cast<size_t>(first) + bands.size();
        auto band = std::make_shared<Band>();
        band->Target = bitmap.ScanLine(static_cast<int>(row));
        band->Gone = [&cells, row] { cells.BandGone(row); };
        for (size_t column = 0; column < columns; ++column) {
          const size_t k = row * columns + column;
          band->Cells.push_back(k < tiles.size() ? cells.Take(k) : nullptr);
        }
        bands.push_back(std::move(band));
      }
      writer.AddStripe([held = bands, first, cell](int y, uint32_t* out) {
        held[static_cast<size_t>(y / cell - first)]->Row(y % cell, cell, out);
      });
    }
    writer.Finish();
  } catch (const TileError&) {
    throw;
  } catch (const Exception& e) {
    throw Exception(NamingFile(mosaic, e.Message()));  // anything but a tile's is the output's
  }
  return layout;
}
