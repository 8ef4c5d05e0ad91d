#include "fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/tile_object.h"
#include "fuzz_input.h"
#include "mosaic/tile_cell.h"
#include "platform/bmp_reader.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "run/tile_transcoder.h"

namespace {

// The JPEG's header is read in full (its bounds are checked there) before the size is looked at.
bool JpegSmallEnough(const std::string& path, int64_t maxPixels) {
  TJPEGImage header;
  header.LoadFromFile(path);
  return int64_t{header.Width()} * header.Height() <= maxPixels;
}

// The size a bitmap's header claims, read from its fixed offsets; true when it is too short to say.
bool BmpSmallEnough(const uint8_t* data, size_t size, int64_t maxPixels) {
  auto u32 = [data](size_t at) {
    return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 | uint32_t(data[at + 3]) << 24;
  };
  if (size < 26) return true;
  int64_t width = 0, height = 0;
  if (u32(14) == 12) {
    width = data[18] | data[19] << 8;
    height = data[20] | data[21] << 8;
  } else {
    width = std::abs(int64_t{static_cast<int32_t>(u32(18))});
    height = std::abs(int64_t{static_cast<int32_t>(u32(22))});
  }
  return width * height <= maxPixels;
}

}  // namespace

void FuzzBmp(const uint8_t* data, size_t size, int64_t maxPixels) {
  if (!BmpSmallEnough(data, size, maxPixels)) return;
  try {
    const TBitmap bitmap = ReadBmpFile(HoldFuzzInput(data, size));
    if (int64_t{bitmap.Width()} * bitmap.Height() > kMaxBitmapPixels) std::abort();  // past the bound
  } catch (const Exception&) {
  }
}

// A decode's work, counted in libjpeg's steps (no clock: the same count on any machine), must stay
// within what its pixels and its input's bytes allow: a step for each row of MCUs of each scan and
// one for each row put out; scans at most as many as kMaxJpegPasses passes over the frame allow,
// each of the smallest component (a sixth of the frame's blocks in 4:2:0); and a step for every
// four bytes (marker segments cost their bytes). A decode past that costs far more than its
// pixels: a finding, as a crash is.
void CheckDecodeCost(const std::string& path, size_t size) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path);
  jpeg.StartDecode();
  for (int y = 0; y < jpeg.Height(); ++y) jpeg.ReadRow();
  const int64_t budget =
      (6 * kMaxJpegPasses + 2) * int64_t{jpeg.RowsOfMcus()} + jpeg.Height() + static_cast<int64_t>(size / 4) + 64;
  if (jpeg.Steps() > budget) {
    std::fprintf(stderr, "a decode of %d x %d pixels took %lld steps, more than its budget of %lld\n", jpeg.Width(),
                 jpeg.Height(), static_cast<long long>(jpeg.Steps()), static_cast<long long>(budget));
    std::abort();
  }
}

void FuzzJpegDecode(const uint8_t* data, size_t size, int64_t maxPixels) {
  const std::string& path = HoldFuzzInput(data, size);
  try {
    if (!JpegSmallEnough(path, maxPixels)) return;
    CheckDecodeCost(path, size);
    TilePicture tile;
    tile.FileName = path;
    ComputeSignature(tile);
    const TBitmap whole = LoadTileBitmap(tile);
    // The streamed signature and the whole decode must agree on every pixel's sum.
    if (whole.Width() <= 0 || whole.Height() <= 0) std::abort();
    ChannelSums sums;
    for (int y = 0; y < whole.Height(); ++y) sums.Add(whole.ScanLine(y), static_cast<size_t>(whole.Width()));
    TilePicture again;
    SetSignature(again, sums);
    if (again.Red != tile.Red || again.Green != tile.Green || again.Blue != tile.Blue || again.Y != tile.Y) std::abort();
  } catch (const Exception&) {
  }
}

void FuzzTranscode(const uint8_t* data, size_t size, int64_t maxPixels) {
  const std::string& path = HoldFuzzInput(data, size);
  try {
    if (!JpegSmallEnough(path, maxPixels)) return;
    const EncodedTile tile = TranscodeTile(path);
    if (tile.Bytes.size() < 4 || tile.Bytes[0] != 0xFF || tile.Bytes[1] != 0xD8) std::abort();  // not a JPEG
  } catch (const Exception&) {
  }
}

// A mosaic's cell: the decode reduced by eighths, cropped to the middle square and its rows above
// skipped, turned by the orientation. The cell's size comes from the input's last byte.
void FuzzCell(const uint8_t* data, size_t size, int64_t maxPixels) {
  if (size == 0) return;
  const int cell = 8 + data[size - 1] % 120;
  const std::string& path = HoldFuzzInput(data, size);
  try {
    if (!JpegSmallEnough(path, maxPixels)) return;
    const TBitmap made = TileCell(path, cell);
    if (made.Width() != cell || made.Height() != cell) std::abort();
  } catch (const Exception&) {
  }
}

FuzzTarget FuzzTargetNamed(const std::string& name) {
  if (name == "bmp") return FuzzBmp;
  if (name == "jpeg_decode") return FuzzJpegDecode;
  if (name == "transcode") return FuzzTranscode;
  if (name == "cell") return FuzzCell;
  return nullptr;
}
