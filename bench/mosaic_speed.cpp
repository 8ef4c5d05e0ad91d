#include "mosaic_speed.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "catalogue/catalogue_scan.h"
#include "mosaic/mosaic_assembler.h"
#include "mosaic/striped_jpeg_writer.h"
#include "mosaic/tile_cell.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/system/path.h"
#include "run/tile_assignment.h"
#include "tiles/tile_name.h"

namespace {

using namespace bench;

// The README's ImageMagick recipe for cells of `cell` pixels, in the folder `tiles` (its cells
// go to a new folder beside them), for a target `columns` wide; false when ImageMagick cannot.
bool Recipe(const std::string& tiles, const std::string& mosaic, int cell, int columns) {
  const std::string n = std::to_string(cell), twice = std::to_string(2 * cell);
  const std::string cells = tiles + "-cells";
  const std::string command =
      "cd '" + tiles + "' && rm -rf '" + cells + "' && mkdir '" + cells + "' && mogrify -path '" + cells +
      "' -format png -define jpeg:size=" + twice + "x" + twice + " -auto-orient -resize '" + n + "x" + n +
      "^' -gravity center -extent " + n + "x" + n + " tile*.jpg && montage '" + cells + "'/tile*.png -tile " +
      std::to_string(columns) + "x -geometry +0+0 '" + mosaic + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// The first `rows` rows of the JPEG file `path`, as pixel words.
std::vector<uint32_t> FirstRows(const std::string& path, int rows, int* width) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path);
  jpeg.StartDecode();
  *width = jpeg.Width();
  std::vector<uint32_t> pixels(size_t(*width) * size_t(rows));
  for (int y = 0; y < rows; ++y) {
    const uint32_t* row = jpeg.ReadRow();
    std::copy(row, row + *width, pixels.begin() + ptrdiff_t(y) * *width);
  }
  return pixels;
}

bool HasImageMagick() { return std::system("command -v montage >/dev/null 2>&1 && command -v mogrify >/dev/null 2>&1") == 0; }

}  // namespace

int MosaicSpeed(const std::string& corpus, int workers, int repeats) {
  const int cores = DefaultWorkerCount();
  if (workers <= 0) workers = cores;
  TilePictures catalogue;
  ScanBaseDirectory(corpus, catalogue);
  OnThreads(cores, catalogue.size(), [&](size_t i) { ComputeSignature(catalogue[i]); });

  // One run's tiles over the 999-pixel target, as START writes them: the mosaic's input.
  QTemporaryDir work;
  const std::string target = PathFromText(work.filePath("target.bmp"));
  WriteTarget(target);
  const std::string tiles = PathFromText(work.filePath("tiles"));
  EmptyDirectory(tiles);
  TileAssignment run;
  run.First = catalogue.cbegin();
  run.Last = catalogue.cend();
  run.OutputDir = tiles;
  run.TargetFileName = target;
  run.Workers = workers;
  const Figure writing = Measure("tiles", 0, [&] { run.Run([] {}, [] { return false; }); });
  std::vector<std::string> tileFiles;
  std::vector<std::pair<int, int>> sizes;  // of each tile
  double tileMegapixels = 0;
  for (int k = 1; k <= run.TargetWidth * run.TargetHeight && k <= kMaxTiles; ++k) {
    tileFiles.push_back(TileFileName(tiles, k));
    TJPEGImage jpeg;
    jpeg.LoadFromFile(tileFiles.back());
    sizes.emplace_back(jpeg.Width(), jpeg.Height());
    tileMegapixels += double(jpeg.Width()) * jpeg.Height() / 1e6;
  }
  const bool imageMagick = HasImageMagick();
  std::printf("corpus\t%zu files\t%d cores usable (of %u)\t%d workers\t%zu tiles of %.0f megapixels written in %.1f s\n",
              catalogue.size(), cores, std::thread::hardware_concurrency(), workers, tileFiles.size(), tileMegapixels,
              writing.seconds);
  std::printf("name\tseconds\tMP/s\tpeak MB\tratio\n");

  for (const int cell : {64, 256, 1024}) {
    const MosaicLayout layout = PlanMosaic(target, cell);
    const double mosaicMegapixels = double(layout.Width()) * layout.Height() / 1e6;
    double decodedMegapixels = 0;
    std::vector<int> scales;
    for (const auto& [w, h] : sizes) {
      scales.push_back(CellEighths(w, h, cell));
      decodedMegapixels += double((w * scales.back() + 7) / 8) * ((h * scales.back() + 7) / 8) / 1e6;
    }
    const std::string mosaic = PathFromText(work.filePath(QString("mosaic-%1.jpg").arg(cell)));
    std::vector<Phase> phases = {
        {"decode-cells-" + std::to_string(cell), decodedMegapixels,
         [&] { OnThreads(workers, tileFiles.size(), [&](size_t i) { Decode(tileFiles[i], scales[i]); }); }},
        {"cells-" + std::to_string(cell), decodedMegapixels,
         [&] { OnThreads(workers, tileFiles.size(), [&](size_t i) { TileCell(tileFiles[i], cell); }); }},
        {"assemble-" + std::to_string(cell), mosaicMegapixels,
         [&] { AssembleMosaic(target, tiles, mosaic, cell, workers); }}};
    // Debian 12's ImageMagick refuses a picture over 16,000 pixels a side or 128 megapixels.
    const bool recipe = imageMagick && layout.Width() <= 16000 && layout.Height() <= 16000 && mosaicMegapixels <= 128;
    const std::string recipeMosaic = PathFromText(work.filePath(QString("recipe-%1.png").arg(cell)));
    bool recipeOk = true;
    if (recipe)
      phases.push_back({"recipe-" + std::to_string(cell), mosaicMegapixels,
                        [&] { recipeOk = Recipe(tiles, recipeMosaic, cell, layout.Columns) && recipeOk; }});
    const std::vector<Figure> figures = MeasureRounds(repeats, phases);
    // The other half of the work: the mosaic's own encoding, on every core, of as many rows as it
    // has (its first band's, over and over: real content, without its decodes).
    int width = 0;
    const std::vector<uint32_t> band = FirstRows(mosaic, cell, &width);
    const std::string encoded = PathFromText(work.filePath("encoded.jpg"));
    const Figure encoding = Measure("encode-" + std::to_string(cell), mosaicMegapixels, [&] {
      StripedJpegWriter writer(encoded, layout.Width(), layout.Height(), workers);
      for (int y = 0; y < layout.Height(); y += kStripeRows)
        writer.AddStripe([&](int row, uint32_t* words) {
          std::copy_n(band.begin() + ptrdiff_t(row % cell) * width, width, words);
        });
      writer.Finish();
    });
    QFile::remove(TextFromPath(encoded));
    // A band of cells, the mosaic's own memory: the cells of one row and the stripes in flight.
    const double bandMb = double(layout.Columns) * cell * cell * 4 / 1e6;
    Print(figures[0], nullptr);
    Print(encoding, nullptr);
    Figure limit = figures[0];
    limit.seconds += encoding.seconds;
    char size[160];
    std::snprintf(size, sizeof size, "\t%.2f of decode-cells and encode together\t%d x %d pixels, a band of cells %.0f MB",
                  limit.seconds / figures[2].seconds, layout.Width(), layout.Height(), bandMb);
    Print(figures[1], &figures[0], "\tthe tiles' cells alone, made and dropped");
    Print(figures[2], &figures[0], size);
    if (recipe) {
      char faster[64];
      std::snprintf(faster, sizeof faster, "\tassemble %.1f times faster", figures[3].seconds / figures[2].seconds);
      Print(figures[3], nullptr, recipeOk ? faster : "\tfailed (ImageMagick's pixel cache: its policy's memory, map and disk)");
    } else {
      std::printf("recipe-%d\t-\t-\t-\t-\t%s\n", cell,
                  imageMagick ? "beyond Debian 12's ImageMagick (16,000 pixels a side, 128 megapixels)"
                              : "no ImageMagick");
    }
    QFile::remove(TextFromPath(mosaic));
  }
  return 0;
}
