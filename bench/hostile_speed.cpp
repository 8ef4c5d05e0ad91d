/*
 * Writes JPEGs with floods of extra scans to a scratch file and times two decodes of each: the
 * plain libjpeg loop, then the program's signature. Both times are printed as multiples of the
 * plain loop's time for the same kind of file without a flood, next to the program's outcome, so a
 * refusal is timed as well.
 */
#include "hostile_speed.h"

#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "bench_support.h"
#include "catalogue/tile_object.h"
#include "hostile_jpeg.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/system/path.h"

namespace {

using namespace bench;

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed after a short write too, and its result counts
  // because buffered bytes may fail only then.
  return std::fclose(file) == 0 && written;
}

// The program's signature of `path`: its outcome, "refused: <message>" or "decoded".
std::string Signature(const std::string& path) {
  TilePicture tile{path};
  try {
    ComputeSignature(tile);
    return "decoded";
  } catch (const Exception& e) {
    return "refused: " + e.Message();
  }
}

}  // namespace

int HostileSpeed(int width, int height) {
  QTemporaryDir work;
  struct Kind {
    const char* name;
    int extra;
    ScanFlood flood;
  };
  // The entry with extra = 0 must head its kind, since normal is taken from it. A plain time of
  // 0.2 s makes a 3 s flood print as 15.0.
  const Kind kinds[] = {{"sequential", 0, ScanFlood::Sequential},
                        {"sequential + 490 scans", 490, ScanFlood::Sequential},
                        {"sequential + 4000 scans", 4000, ScanFlood::Sequential},
                        {"progressive", 0, ScanFlood::Progressive},
                        {"progressive + 490 scans", 490, ScanFlood::Progressive},
                        {"progressive + 4000 scans", 4000, ScanFlood::Progressive}};
  std::printf("frame\t%d x %d\nname\tbytes\tplain loop s\tmultiple\tprogram s\tmultiple\toutcome\n", width, height);
  double normal = 0;
  for (const Kind& kind : kinds) {
    const std::vector<uint8_t> bytes = ScanFloodJpeg(width, height, kind.extra, kind.flood);
    const std::string path = PathFromText(work.filePath("flood.jpg"));
    if (!WriteBytes(path, bytes)) {
      std::printf("error\tcannot write %s\n", path.c_str());
      return 1;
    }
    // The megapixels are 0 because this table shows seconds and multiples, not a rate.
    const Figure plain = Measure(kind.name, 0, [&] { Decode(path); });
    std::string outcome;
    const Figure program = Measure(kind.name, 0, [&] { outcome = Signature(path); });
    if (kind.extra == 0) normal = plain.seconds;  // the plain file of each kind comes first
    std::printf("%s\t%zu\t%.3f\t%.1f\t%.3f\t%.2f\t%s\n", kind.name, bytes.size(), plain.seconds, plain.seconds / normal,
                program.seconds, program.seconds / normal, outcome.c_str());
    std::fflush(stdout);
  }
  return 0;
}
