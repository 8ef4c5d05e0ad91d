// varnelle-bench: the companion command-line tool for scripted checks and benchmarks.
//
//   varnelle-bench signatures DIR                the catalogue of DIR with each entry's signature
//   varnelle-bench assign BASE_DIR TARGET OUT    a tile assignment run, one line per tile
//   varnelle-bench speed [--workers N] [--repeat N] CORPUS_DIR
//                                                decode, signature, transcode and run figures,
//                                                each the fastest of N rounds
//   varnelle-bench mosaic [--workers N] [--repeat N] [--no-recipe] CORPUS_DIR
//                                                a run's tiles put together at three cell sizes
//   varnelle-bench hostile [WIDTH HEIGHT]      floods of scans: their cost, and the decode's refusal
//   varnelle-bench scale [ENTRIES]              scan, catalogue copy and search at many entries
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/catalogue_scan.h"
#include "hostile_speed.h"
#include "mosaic_speed.h"
#include "platform/exceptions.h"
#include "platform/system/process.h"
#include "run/tile_assignment.h"
#include "speed.h"

namespace {

int Usage() {
  std::fputs(
      "usage: varnelle-bench signatures DIR\n"
      "       varnelle-bench assign BASE_DIR TARGET OUT_DIR\n"
      "       varnelle-bench speed [--workers N] [--repeat N] CORPUS_DIR\n"
      "       varnelle-bench mosaic [--workers N] [--repeat N] [--no-recipe] CORPUS_DIR\n"
      "       varnelle-bench hostile [WIDTH HEIGHT]\n"
      "       varnelle-bench scale [ENTRIES]\n",
      stderr);
  return 2;
}

// One line per entry, in catalogue order: path R G B Y Cb Cr. Stops at the first picture that
// cannot be decoded, as the signature reader does, with the line: path "error" class message.
// Exit status: 0 when every entry has its signature, 1 after an error.
int Signatures(const std::string& directory) {
  TilePictures pictures;
  try {
    ScanBaseDirectory(directory, pictures);
  } catch (const Exception& e) {
    std::printf("%s\terror\t%s\t%s\n", directory.c_str(), e.ClassName(), e.what());
    return 1;
  }
  for (TilePicture& tile : pictures) {
    try {
      ComputeSignature(tile);
    } catch (const Exception& e) {
      std::printf("%s\terror\t%s\t%s\n", tile.FileName.c_str(), e.ClassName(), e.what());
      return 1;
    }
    std::printf("%s\t%d\t%d\t%d\t%d\t%d\t%d\n", tile.FileName.c_str(), tile.Red, tile.Green, tile.Blue, tile.Y,
                tile.Cb, tile.Cr);
  }
  return 0;
}

// The catalogue of `directory` with every signature, as the window measures it; false, with the
// error printed, at the first picture that cannot be decoded.
bool MeasureCatalogue(const std::string& directory, TilePictures& pictures) {
  ScanBaseDirectory(directory, pictures);
  for (TilePicture& tile : pictures) {
    try {
      ComputeSignature(tile);
    } catch (const Exception& e) {
      std::printf("error\t%s: %s\n", tile.FileName.c_str(), e.what());
      return false;
    }
  }
  return true;
}

// One line per tile: its file name, the 0-based catalogue index of the pick, the pick's path.
int Assign(const std::string& baseDir, const std::string& target, const std::string& outputDir) {
  TileAssignment run;
  try {
    TilePictures pictures;
    if (!MeasureCatalogue(baseDir, pictures)) return 1;
    if (pictures.empty()) throw Exception("The base picture directory holds no JPEG pictures.");
    run.First = pictures.cbegin();
    run.Last = pictures.cend();
    run.OutputDir = outputDir;
    run.TargetFileName = target;
    run.Run(
        [&run] {
          std::printf("tile%04d.jpg\t%td\t%s\n", static_cast<int>(run.TileNumber), run.Best - run.First,
                      run.Best->FileName.c_str());
          std::fflush(stdout);
        },
        [] { return false; });
    return 0;
  } catch (const Exception& e) {
    // A pick that could not be read is named, as the window names it.
    std::printf("error\t%s%s%s\n", run.FailedPicture.c_str(), run.FailedPicture.empty() ? "" : ": ", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  SetUpProcess();  // as the window does
  const std::vector<std::string> args = CommandLineArguments(argc, argv);
  const size_t n = args.size();
  if (n == 2 && args[0] == "signatures") return Signatures(args[1]);
  if (n == 4 && args[0] == "assign") return Assign(args[1], args[2], args[3]);
  if (n >= 1 && args[0] == "hostile" && (n == 1 || n == 3))
    return HostileSpeed(n == 3 ? std::atoi(args[1].c_str()) : 6000, n == 3 ? std::atoi(args[2].c_str()) : 4000);
  if (n >= 1 && args[0] == "scale" && n <= 2) return Scale(n == 2 ? std::atoi(args[1].c_str()) : 100000);
  if (n >= 2 && (args[0] == "speed" || args[0] == "mosaic")) {
    int workers = 0, repeats = 1;
    bool recipes = true;
    size_t i = 1;
    while (i < n - 1) {  // the options, then the corpus
      if (args[0] == "mosaic" && args[i] == "--no-recipe") {
        recipes = false;
        ++i;
        continue;
      }
      if (i + 1 >= n - 1) return Usage();  // an option's value before the corpus
      if (args[i] == "--workers") workers = std::atoi(args[i + 1].c_str());
      else if (args[i] == "--repeat") repeats = std::atoi(args[i + 1].c_str());
      else return Usage();
      i += 2;
    }
    if (i != n - 1 || repeats < 1 || workers < 0) return Usage();
    try {
      return args[0] == "speed" ? Speed(argc, argv, args[n - 1], workers, repeats)
                                : MosaicSpeed(args[n - 1], workers, repeats, recipes);
    } catch (const Exception& e) {  // a corpus file that is not a picture, say
      std::printf("error\t%s\n", e.what());
      return 1;
    }
  }
  return Usage();
}
