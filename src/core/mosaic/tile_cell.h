// One tile's cell of the finished mosaic: the tile upright, scaled to cover a square cell and cut
// to its middle, decoded no larger than the cell needs.
#pragma once

#include <string>

#include "platform/bitmap.h"

// The eighths (1 to 8) at which libjpeg decodes a picture of `width` x `height` so that the middle
// square still covers a cell of `cell` pixels: the fewest that do, 8 when none does.
int CellEighths(int width, int height, int cell);

// The cell of the JPEG tile `path`: decoded at CellEighths (only the middle square's rows and
// columns made), upright, its middle square reduced to `cell` x `cell` (each pixel the mean of what
// it covers), or, where that square is smaller than the cell, each cell pixel the square's pixel
// nearest its centre. The whole file is read: a tile cut short or whose coded data is damaged
// anywhere raises EJPEG, as any error of the picture services raises.
TBitmap TileCell(const std::string& path, int cell);
