// A run's tile files, as the window writes them and varnelle-mosaic reads them: their names and
// how many a run makes.
#pragma once

#include <cstdint>
#include <string>

// The most tiles a run writes: one for each of the target's first 999 pixels.
inline constexpr int32_t kMaxTiles = 999;

// "<directory>/tile0001.jpg": the directory text unchanged, then one separator.
std::string TileFileName(const std::string& outputDir, int32_t tileNumber);

// True for a name TileFileName gives: "tile" and four digits, ".jpg".
bool IsTileFileName(const std::string& name);
