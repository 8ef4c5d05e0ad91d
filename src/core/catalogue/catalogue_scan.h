// The catalogue of base pictures and the scan that fills it from a directory.
#pragma once

#include <string>
#include <vector>

#include "catalogue/tile_object.h"
#include "platform/system/path.h"

using TilePictures = std::vector<TilePicture>;

// Empties `pictures`, then appends one record for every entry of `directory` that is not a
// directory and whose name, in any letter case, contains ".jpg" or ".jpeg" anywhere. Each path is
// the directory text, one separator (even after one it already ends in) and the name as listed.
// Raises EInOutError, with the catalogue already empty, when the directory cannot be listed.
void ScanBaseDirectory(const std::string& directory, TilePictures& pictures);

// True for a name the scan takes as a JPEG picture.
bool IsPictureName(const std::string& name);
