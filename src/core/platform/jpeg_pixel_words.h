// libjpeg's extended colour space whose bytes are a pixel word's bytes in memory. libjpeg reads
// and writes bytes; a pixel word (blue in bits 0-7, green 8-15, red 16-23) lies in memory as B, G,
// R, X on a little-endian processor and as X, R, G, B on a big-endian one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "pixel words need a little-endian or a big-endian processor");

inline constexpr J_COLOR_SPACE kPixelWordColourSpace =
    std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
