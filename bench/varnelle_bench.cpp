// varnelle-bench: the companion command-line tool for scripted checks and benchmarks.
//
//   varnelle-bench signatures DIR   the catalogue of DIR with each entry's signature
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue_scan.h"
#include "platform/exceptions.h"

namespace {

int Usage() {
  std::fputs("usage: varnelle-bench signatures DIR\n", stderr);
  return 2;
}

// One line per entry, in catalogue order: path R G B Y Cb Cr. Stops at the first picture that
// cannot be decoded, as the signature reader does.
int Signatures(const std::string& directory) {
  TilePictures pictures;
  try {
    ScanBaseDirectory(directory, pictures);
  } catch (const Exception& e) {
    std::printf("%s\terror\t%s\n", directory.c_str(), e.what());
    return 1;
  }
  for (TilePicture& tile : pictures) {
    try {
      ComputeSignature(tile);
    } catch (const Exception& e) {
      std::printf("%s\terror\t%s\n", tile.FileName.c_str(), e.what());
      return 1;
    }
    std::printf("%s\t%d\t%d\t%d\t%d\t%d\t%d\n", tile.FileName.c_str(), tile.Red, tile.Green, tile.Blue, tile.Y,
                tile.Cb, tile.Cr);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "signatures") == 0) return Signatures(argv[2]);
  return Usage();
}
