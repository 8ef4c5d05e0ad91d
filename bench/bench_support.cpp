/*
 * Times benchmark phases in rounds and supplies the plain libjpeg loops and the generated BMP that
 * the measurements use. A loop has two layers: the outer function owns the file, the error manager
 * and the row, while the inner ones arm setjmp, drive libjpeg and report a longjmp as false. The
 * row is made once the start step has fixed the output width, and jpeg_destroy_decompress runs on
 * success and failure alike.
 */
#include "bench_support.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <jpeglib.h>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/jpeg_pixel_words.h"
#include "platform/system/input_file.h"
#include "platform/system/path.h"

namespace bench {

std::vector<Figure> MeasureRounds(int rounds, const std::vector<Phase>& phases) {
  std::vector<Figure> figures;
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < phases.size(); ++i) {
      phases[i].prepare();
      const Figure f = Measure(phases[i].name, phases[i].megapixels, phases[i].work);
      if (r == 0) {
        figures.push_back(f);
        continue;
      }
      // Time and peak are kept apart and may come from different rounds: 2.0 s at 95 MB and 1.8 s
      // at 80 MB give 1.8 s and 95 MB.
      figures[i].seconds = std::min(figures[i].seconds, f.seconds);
      figures[i].peakMb = std::max(figures[i].peakMb, f.peakMb);
    }
  return figures;
}

void Print(const Figure& f, const Figure* baseline, const std::string& extra) {
  // The ratio is above 1 when f is the faster: a baseline of 10 s against 4 s prints 2.50.
  std::printf("%s\t%.2f\t%.1f\t%.0f\t%s%s\n", f.name.c_str(), f.seconds, f.megapixels / f.seconds, f.peakMb,
              baseline ? QString::number(baseline->seconds / f.seconds, 'f', 2).toStdString().c_str() : "-",
              extra.c_str());
  std::fflush(stdout);
}


namespace {

// The plain loops call libjpeg directly, with none of the program's own layers (its shared
// buffer budget included): they are what the machine can do.
struct BareError {
  // Must stay the first member: libjpeg keeps a pointer to pub, and BareErrorExit casts that
  // pointer back to the whole BareError to reach jump.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit not return. The 1 becomes the result of the setjmp armed last,
// whose function then returns false.
extern "C" void BareErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<BareError*>(cinfo->err)->jump, 1); }
extern "C" void BareMessage(j_common_ptr, int) {}

// As in the picture services, each function that libjpeg may leave by longjmp holds no C++
// object of its own; the row buffer lives in the caller.

bool BareStart(jpeg_decompress_struct* cinfo, BareError* errors, FILE* file, int eighths) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_stdio_src(cinfo, file);
  jpeg_read_header(cinfo, TRUE);
  // libjpeg has no conversion from CMYK or YCCK to RGB, so such files come out as CMYK. Both
  // outputs take four bytes a pixel, so one row size fits.
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : kPixelWordColourSpace;
  cinfo->scale_num = static_cast<unsigned int>(eighths);
  cinfo->scale_denom = 8;
  jpeg_start_decompress(cinfo);
  return true;
}

// Every row into `row`; with `encoder`, each row also goes to it (its errors end this too).
bool BareRows(jpeg_decompress_struct* cinfo, BareError* errors, JSAMPLE* row, jpeg_compress_struct* encoder) {
  // The jump is armed anew because BareStart has returned, and a longjmp into a finished function
  // is undefined.
  if (setjmp(errors->jump)) return false;
  if (encoder) {
    encoder->err = &errors->pub;
    encoder->image_width = cinfo->output_width;
    encoder->image_height = cinfo->output_height;
    encoder->input_components = 4;
    encoder->in_color_space = kPixelWordColourSpace;
    // Reads in_color_space, so it follows that field, and resets the quality, so it precedes
    // jpeg_set_quality.
    jpeg_set_defaults(encoder);
    jpeg_set_quality(encoder, 90, TRUE);
    jpeg_start_compress(encoder, TRUE);
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(cinfo, rows, 1);
    if (encoder) jpeg_write_scanlines(encoder, rows, 1);
  }
  if (encoder) jpeg_finish_compress(encoder);
  return true;
}

// The decode of a mosaic's cell without the cell: the tile at the scale its cell needs, only its
// middle square's columns made (its rows above passed over), the rest of the file read to its end,
// as the program's decode reads it. The start, then the rows into `row`.
bool BareSquareStart(jpeg_decompress_struct* cinfo, BareError* errors, FILE* file, int cell) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_stdio_src(cinfo, file);
  jpeg_read_header(cinfo, TRUE);
  cinfo->out_color_space = kPixelWordColourSpace;
  const int64_t side = std::min(cinfo->image_width, cinfo->image_height);
  int eighths = 8;
  // Takes the smallest scale whose shorter side still covers the cell, or full size if none does.
  // For 4000 x 3000 and a cell of 1024, 2/8 gives 750 and 3/8 gives 1125, so eighths becomes 3.
  for (int e = 1; e < 8 && eighths == 8; ++e)
    if ((side * e + 7) / 8 >= cell) eighths = e;
  cinfo->scale_num = static_cast<unsigned int>(eighths);
  cinfo->scale_denom = 8;
  jpeg_start_decompress(cinfo);
  const JDIMENSION square = std::min(cinfo->output_width, cinfo->output_height);
  // Cropping has to come between the start and the first row. libjpeg moves left down to a block
  // boundary and widens the crop to match: 62 moved to 56 turns a width of 375 into 381. The
  // caller therefore sizes its row from output_width afterwards.
  if (cinfo->output_width > square) {
    JDIMENSION left = (cinfo->output_width - square) / 2, width = square;
    jpeg_crop_scanline(cinfo, &left, &width);
  }
  return true;
}

bool BareSquareRows(jpeg_decompress_struct* cinfo, BareError* errors, JSAMPLE* row) {
  if (setjmp(errors->jump)) return false;
  // After a crop output_width may exceed the square, but the height is then the shorter side, so
  // the minimum still gives the square.
  const JDIMENSION square = std::min(cinfo->output_width, cinfo->output_height);
  const JDIMENSION top = (cinfo->output_height - square) / 2;
  if (top > 0) jpeg_skip_scanlines(cinfo, top);
  JSAMPROW rows[1] = {row};
  for (JDIMENSION y = 0; y < square; ++y) jpeg_read_scanlines(cinfo, rows, 1);
  const JDIMENSION left = cinfo->output_height - cinfo->output_scanline;
  // At 375 x 500 the square is rows 62 to 436, and 63 rows are left: 62 are skipped and one is
  // read. Skipping to the very end would let libjpeg-turbo drop the remaining data undecoded.
  if (left > 1) jpeg_skip_scanlines(cinfo, left - 1);
  if (left > 0) jpeg_read_scanlines(cinfo, rows, 1);
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

bool BareDecode(const std::string& path, jpeg_compress_struct* encoder, int eighths) {
  InputFile input;  // opened as the program opens its pictures
  try {
    input = OpenInputFile(path);
  } catch (const Exception&) {
    return false;
  }
  FILE* file = input.get();
  jpeg_decompress_struct cinfo{};
  BareError errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = BareErrorExit;
  errors.pub.emit_message = BareMessage;
  bool ok = BareStart(&cinfo, &errors, file, eighths);
  if (ok) {
    // Placed as the program places its rows, so that the baseline is the faster of the two.
    JpegRow row(int(cinfo.output_width));
    ok = BareRows(&cinfo, &errors, reinterpret_cast<JSAMPLE*>(row.Words()), encoder);
  }
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

namespace {

bool BareCompressTo(jpeg_compress_struct* encoder, BareError* errors, unsigned char** bytes, unsigned long* size) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_compress(encoder);
  jpeg_mem_dest(encoder, bytes, size);
  return true;
}

}  // namespace

void Decode(const std::string& path, int eighths) {
  if (!BareDecode(path, nullptr, eighths)) std::fprintf(stderr, "cannot decode %s\n", path.c_str());
}

void DecodeSquare(const std::string& path, int cell) {
  InputFile input = OpenInputFile(path);
  jpeg_decompress_struct cinfo{};
  BareError errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = BareErrorExit;
  errors.pub.emit_message = BareMessage;
  bool ok = BareSquareStart(&cinfo, &errors, input.get(), cell);
  if (ok) {
    JpegRow row(int(cinfo.output_width));
    ok = BareSquareRows(&cinfo, &errors, reinterpret_cast<JSAMPLE*>(row.Words()));
  }
  jpeg_destroy_decompress(&cinfo);
  if (!ok) std::fprintf(stderr, "cannot decode %s\n", path.c_str());
}

std::vector<uint8_t> Transcode(const std::string& path) {
  jpeg_compress_struct encoder{};
  BareError errors{};
  encoder.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = BareErrorExit;
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  // The encoder is created before the decode, but BareRows sets its size and starts it, once the
  // picture's dimensions are known. If either side fails, the result is an empty vector.
  const bool ok = BareCompressTo(&encoder, &errors, &bytes, &size) && BareDecode(path, &encoder);
  jpeg_destroy_compress(&encoder);
  std::vector<uint8_t> encoded;
  if (ok) encoded.assign(bytes, bytes + size);
  std::free(bytes);
  if (!ok) std::fprintf(stderr, "cannot transcode %s\n", path.c_str());
  return encoded;
}

double Megapixels(const std::string& path, int64_t* bufferBytes) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path);
  if (bufferBytes) *bufferBytes = jpeg.BufferBytes();
  return double(jpeg.Width()) * jpeg.Height() / 1e6;
}

void EmptyDirectory(const std::string& path) {
  QDir dir(TextFromPath(path));
  // Deletes everything below path, so it must name a scratch directory; mkpath then makes it
  // again, with any parents it needs.
  dir.removeRecursively();
  dir.mkpath(".");
}

void WriteTarget(const std::string& path) {
  const int width = 37, height = 27;
  TBitmap target(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Five steps from 0 to 48. With them red peaks at 127 + 60 + 48 = 235 and blue at 248, so
      // the clamps below do not flatten the gradient.
      const int detail = ((x * 7 + y * 13) % 5) * 12;
      target.ScanLine(y)[x] = PixelWord(std::min(255, x * 255 / (width - 1) / 2 + 60 + detail),
                                        std::min(255, y * 255 / (height - 1) / 2 + 40 + detail / 2),
                                        std::min(255, 200 - x * 3 + detail));
    }
  // 24-bit bottom-up BMP.
  const int rowBytes = (width * 3 + 3) / 4 * 4;
  // BMP rows are padded to a multiple of four bytes: 37 x 3 = 111 becomes 112, and the file 54 +
  // 112 x 27 = 3078 bytes. The zeros serve as padding and as the header fields not set below.
  std::vector<uint8_t> data(54 + size_t(rowBytes) * height, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + i] = uint8_t(v >> (8 * i));
  };
  data[0] = 'B';
  data[1] = 'M';
  put32(2, uint32_t(data.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  data[26] = 1;
  data[28] = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t w = target.ScanLine(y)[x];
      // Picture row 0 goes last, at 54 + 26 x 112 = 2966.
      uint8_t* p = &data[54 + size_t(height - 1 - y) * rowBytes + 3 * x];
      p[0] = uint8_t(w);
      p[1] = uint8_t(w >> 8);
      p[2] = uint8_t(w >> 16);
    }
  QFile file(TextFromPath(path));
  if (!file.open(QIODevice::WriteOnly) || file.write(reinterpret_cast<const char*>(data.data()), qint64(data.size())) != qint64(data.size()))
    throw EFCreateError("cannot write " + path);
}


}  // namespace bench
