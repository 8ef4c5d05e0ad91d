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

#include "cell_maker.h"
#include "identical_files.h"
#include "platform/bmp_reader.h"
#include "platform/exceptions.h"
#include "striped_jpeg_writer.h"
#include "tile_assignment.h"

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
  // Exactly the run's tiles, every one there before anything is written; those of the same bytes
  // (a run's tiles of one pick) found, for one decode to serve them all.
  std::vector<std::string> tiles;
  for (int k = 1; k <= layout.Tiles; ++k) tiles.push_back(TileFileName(tileDirectory, k));
  std::vector<size_t> same = IdenticalFiles(tiles, workers);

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
    CellMaker cells(tiles, std::move(same), cell, workers, columns,
                    spans * columns + 2 * static_cast<size_t>(std::max(1, workers)));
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
