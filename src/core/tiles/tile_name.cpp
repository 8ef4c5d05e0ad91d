/*
 * Builds a tile file's name from its number and recognises such names by fixed positions, so the
 * two must change together.
 */
#include "tiles/tile_name.h"

#include <algorithm>
#include <cstdio>

#include "platform/system/path.h"

std::string TileFileName(const std::string& outputDir, int32_t tileNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "tile%04d.jpg", static_cast<int>(tileNumber));
  return outputDir + kPathSeparator + name;
}

bool IsTileFileName(const std::string& name) {
  // The length, tested first, keeps the digit range inside the name; tile0000.jpg passes too.
  return name.size() == 12 && name.compare(0, 4, "tile") == 0 && name.compare(8, 4, ".jpg") == 0 &&
         std::all_of(name.begin() + 4, name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}
