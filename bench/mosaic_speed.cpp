#include "mosaic_speed.h"

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "catalogue/catalogue_scan.h"
#include "mosaic/identical_files.h"
#include "mosaic/mosaic_assembler.h"
#include "mosaic/striped_jpeg_writer.h"
#include "mosaic/tile_cell.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/system/path.h"
#include "platform/system/replacing_file.h"
#include "platform/wait_meter.h"
#include "run/tile_assignment.h"
#include "run/tile_transcoder.h"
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

// Tiles that are all different: each corpus picture as a run writes it (transcoded at quality 90),
// the corpus over and over up to `count` tiles, each copy made unique by a comment segment after
// its start marker, which the decoders pass over. The tiles of a photographer's collection, where
// no two picks are the same.
void WriteDistinctTiles(const TilePictures& catalogue, const std::string& folder, size_t count, int workers) {
  std::vector<std::vector<uint8_t>> tiles(catalogue.size());
  OnThreads(workers, catalogue.size(), [&](size_t i) { tiles[i] = TranscodeTile(catalogue[i].FileName).Bytes; });
  EmptyDirectory(folder);
  for (size_t k = 0; k < count; ++k) {
    const std::vector<uint8_t>& tile = tiles[k % tiles.size()];
    const std::string mark = "copy " + std::to_string(k);
    std::vector<uint8_t> bytes(tile.begin(), tile.begin() + 2);  // the start marker
    bytes.insert(bytes.end(), {0xFF, 0xFE, 0, static_cast<uint8_t>(mark.size() + 2)});
    bytes.insert(bytes.end(), mark.begin(), mark.end());
    bytes.insert(bytes.end(), tile.begin() + 2, tile.end());
    WriteFileReplacing(TileFileName(folder, static_cast<int32_t>(k + 1)), bytes);
  }
}

// "\twaited: memory 0.12 s, work 0.30 s, file system 0.05 s"
std::string WaitsText(const Waits& waits) {
  char text[160];
  std::snprintf(text, sizeof text, "\twaited: memory %.2f s, work %.2f s, file system %.2f s",
                waits.Seconds[int(Wait::Memory)], waits.Seconds[int(Wait::Work)], waits.Seconds[int(Wait::FileSystem)]);
  return text;
}

}  // namespace

int MosaicSpeed(const std::string& corpus, int workers, int repeats, bool recipes) {
  const int cores = DefaultWorkerCount();
  if (workers <= 0) workers = cores;
  TilePictures catalogue;
  ScanBaseDirectory(corpus, catalogue);
  OnThreads(cores, catalogue.size(), [&](size_t i) { ComputeSignature(catalogue[i]); });

  // One run's tiles over the 999-pixel target, as START writes them: the mosaic's input.
  QTemporaryDir work;
  const std::string target = PathFromText(work.filePath("target.bmp"));
  WriteTarget(target);
  const std::string runTiles = PathFromText(work.filePath("tiles"));
  EmptyDirectory(runTiles);
  TileAssignment run;
  run.First = catalogue.cbegin();
  run.Last = catalogue.cend();
  run.OutputDir = runTiles;
  run.TargetFileName = target;
  run.Workers = workers;
  const Figure writing = Measure("tiles", 0, [&] { run.Run([] {}, [] { return false; }); });
  const size_t count = std::min<size_t>(size_t(run.TargetWidth) * size_t(run.TargetHeight), kMaxTiles);
  const std::string distinctTiles = PathFromText(work.filePath("distinct"));
  WriteDistinctTiles(catalogue, distinctTiles, count, cores);
  const bool imageMagick = recipes && HasImageMagick();
  std::printf("corpus\t%zu files\t%d cores usable (of %u)\t%d workers\t%zu tiles written in %.1f s\n", catalogue.size(),
              cores, std::thread::hardware_concurrency(), workers, count, writing.seconds);
  std::printf("name\tseconds\tMP/s\tpeak MB\tratio\n");

  for (const auto& [kind, tiles] :
       {std::pair<std::string, std::string>{"run", runTiles}, {"distinct", distinctTiles}}) {
    std::vector<std::string> tileFiles;
    std::vector<std::pair<int, int>> sizes;  // of each tile
    for (size_t k = 1; k <= count; ++k) {
      tileFiles.push_back(TileFileName(tiles, static_cast<int32_t>(k)));
      TJPEGImage jpeg;
      jpeg.LoadFromFile(tileFiles.back());
      sizes.emplace_back(jpeg.Width(), jpeg.Height());
    }
    std::printf("%s\t%zu tiles\t%zu distinct\n", kind.c_str(), tileFiles.size(), [&] {
      const std::vector<size_t> identical = IdenticalFiles(tileFiles, cores);
      return size_t(
          std::count_if(identical.begin(), identical.end(), [k = size_t(0)](size_t f) mutable { return f == k++; }));
    }());
    for (const int cell : {64, 256, 1024}) {
      const MosaicLayout layout = PlanMosaic(target, cell);
      const double mosaicMegapixels = double(layout.Width()) * layout.Height() / 1e6;
      double decodedMegapixels = 0;
      for (const auto& [w, h] : sizes) {
        const int eighths = CellEighths(w, h, cell);
        decodedMegapixels += double((w * eighths + 7) / 8) * ((h * eighths + 7) / 8) / 1e6;
      }
      const std::string name = "-" + kind + "-" + std::to_string(cell);
      const std::string mosaic = PathFromText(work.filePath(QString("mosaic-%1.jpg").arg(cell)));
      WaitMeter meter;
      Waits waits;
      double fastest = 1e300;
      std::vector<Phase> phases = {
          {"decode-cells" + name, decodedMegapixels,
           [&] { OnThreads(workers, tileFiles.size(), [&](size_t i) { DecodeSquare(tileFiles[i], cell); }); }},
          {"cells" + name, decodedMegapixels,
           [&] { OnThreads(workers, tileFiles.size(), [&](size_t i) { TileCell(tileFiles[i], cell); }); }},
          {"assemble" + name, mosaicMegapixels, [&] {
             meter.Reset();
             const auto start = Clock::now();
             AssembleMosaic(target, tiles, mosaic, cell, workers, &meter);
             const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
             if (seconds < fastest) {
               fastest = seconds;
               waits = meter.Totals();
             }
           }}};
      // Debian 12's ImageMagick refuses a picture over 16,000 pixels a side or 128 megapixels.
      const bool recipe = imageMagick && kind == "run" && layout.Width() <= 16000 && layout.Height() <= 16000 &&
                          mosaicMegapixels <= 128;
      const std::string recipeMosaic = PathFromText(work.filePath(QString("recipe-%1.png").arg(cell)));
      bool recipeOk = true;
      if (recipe)
        phases.push_back({"recipe" + name, mosaicMegapixels,
                          [&] { recipeOk = Recipe(tiles, recipeMosaic, cell, layout.Columns) && recipeOk; }});
      const std::vector<Figure> figures = MeasureRounds(repeats, phases);
      // The other half of the work: the mosaic's own encoding, on every core, of as many rows as it
      // has (its first band's, over and over: real content, without its decodes).
      int width = 0;
      const std::vector<uint32_t> band = FirstRows(mosaic, cell, &width);
      const std::string encoded = PathFromText(work.filePath("encoded.jpg"));
      const Figure encoding = Measure("encode" + name, mosaicMegapixels, [&] {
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
      char size[200];
      std::snprintf(
          size, sizeof size, "\t%.2f of decode-cells and encode together\t%d x %d pixels, a band of cells %.0f MB%s",
          limit.seconds / figures[2].seconds, layout.Width(), layout.Height(), bandMb, WaitsText(waits).c_str());
      Print(figures[1], &figures[0], "\tthe tiles' cells alone, made and dropped");
      Print(figures[2], &figures[0], size);
      if (recipe) {
        char faster[64];
        std::snprintf(faster, sizeof faster, "\tassemble %.1f times faster", figures[3].seconds / figures[2].seconds);
        Print(figures[3], nullptr,
              recipeOk ? faster : "\tfailed (ImageMagick's pixel cache: its policy's memory, map and disk)");
      } else if (kind == "run" && recipes) {
        std::printf(
            "recipe%s\t-\t-\t-\t-\t%s\n", name.c_str(),
            imageMagick ? "beyond Debian 12's ImageMagick (16,000 pixels a side, 128 megapixels)" : "no ImageMagick");
      }
      QFile::remove(TextFromPath(mosaic));
    }
  }
  return 0;
}
