// JPEG files that cost far more to decode than their pixels: floods of scans of one component.
// For the tests (the decode must refuse them) and varnelle-bench (what they cost).
#pragma once

#include <cstdint>
#include <vector>

enum class ScanFlood {
  Sequential,   // a sequential file whose first scan holds the luma alone, then `extra` more of it
  Progressive,  // libjpeg's progressive script, `extra` copies of its first luma AC scan before it
};

// A picture of `width` x `height` (a colour gradient, 4:2:0) with `extra` scans that hold no data
// (about 10 bytes each) put in as `kind` says; extra = 0 gives the plain file.
std::vector<uint8_t> ScanFloodJpeg(int width, int height, int extra, ScanFlood kind);
