#include "hostile_jpeg.h"

#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace {

// libjpeg's own encoder with its default errors (which end the process: these files are made
// from fixed parameters that it accepts).
std::vector<uint8_t> Encode(int width, int height, ScanFlood kind) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  // Each component in a scan of its own, all its coefficients at once.
  static const jpeg_scan_info kSequential[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  if (kind == ScanFlood::Progressive) {
    jpeg_simple_progression(&c);
  } else {
    c.scan_info = kSequential;
    c.num_scans = 3;
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      row[3 * size_t(x)] = static_cast<JSAMPLE>(x * 255 / width);
      row[3 * size_t(x) + 1] = static_cast<JSAMPLE>(y * 255 / height);
      row[3 * size_t(x) + 2] = static_cast<JSAMPLE>((x + y) * 127 / (width + height) + 64);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return bytes;
}

// Where each start-of-scan segment begins, and where it ends.
std::vector<std::pair<size_t, size_t>> Scans(const std::vector<uint8_t>& jpeg) {
  std::vector<std::pair<size_t, size_t>> scans;
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    if (jpeg[at] != 0xFF || jpeg[at + 1] == 0x00 || (jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7) || jpeg[at + 1] == 0xFF) {
      ++at;  // entropy-coded data, a stuffed byte, a restart marker or fill
      continue;
    }
    if (jpeg[at + 1] == 0xD9) break;
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == 0xDA) scans.emplace_back(at, at + 2 + length);
    at += 2 + length;
  }
  return scans;
}

}  // namespace

std::vector<uint8_t> ScanFloodJpeg(int width, int height, int extra, ScanFlood kind) {
  std::vector<uint8_t> jpeg = Encode(width, height, kind);
  const auto scans = Scans(jpeg);
  // Sequential: copies of the first (luma) scan's header after its data, where the next scan begins.
  // Progressive: copies of the second scan's (the first luma AC scan) header before it.
  const auto& copied = scans.at(kind == ScanFlood::Sequential ? 0 : 1);
  const std::vector<uint8_t> header(jpeg.begin() + std::ptrdiff_t(copied.first), jpeg.begin() + std::ptrdiff_t(copied.second));
  const size_t at = scans.at(1).first;
  std::vector<uint8_t> flood;
  flood.reserve(header.size() * static_cast<size_t>(extra));
  for (int i = 0; i < extra; ++i) flood.insert(flood.end(), header.begin(), header.end());
  jpeg.insert(jpeg.begin() + std::ptrdiff_t(at), flood.begin(), flood.end());
  return jpeg;
}
