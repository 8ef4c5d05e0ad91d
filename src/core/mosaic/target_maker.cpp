#include "mosaic/target_maker.h"

#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mosaic/box_reducer.h"
#include "platform/bmp_writer.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/system/file_status.h"
#include "platform/system/input_file.h"
#include "platform/system/process.h"
#include "platform/system/replacing_file.h"

namespace {

// a * b exactly, for comparing ratios of 36-bit products.
struct Wide {
  uint64_t High, Low;
  bool operator<(const Wide& other) const { return High != other.High ? High < other.High : Low < other.Low; }
};

Wide Multiply(uint64_t a, uint64_t b) {
  const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32, bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
  const uint64_t ll = aLow * bLow, lh = aLow * bHigh, hl = aHigh * bLow, hh = aHigh * bHigh;
  const uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  return {hh + (lh >> 32) + (hl >> 32) + (middle >> 32), (middle << 32) | (ll & 0xFFFFFFFFu)};
}

// How far a grid's shape is from the photo's: the ratio of the two shapes, as larger / smaller.
struct ShapeError {
  uint64_t Larger, Smaller;
  bool operator<(const ShapeError& other) const {
    return Multiply(Larger, other.Smaller) < Multiply(other.Larger, Smaller);
  }
  bool operator==(const ShapeError& other) const { return !(*this < other) && !(other < *this); }
};

// The largest n with n * n * across <= pixels * along.
int64_t GridSide(int64_t pixels, int64_t along, int64_t across) {
  auto n = static_cast<int64_t>(std::sqrt(static_cast<double>(pixels) * along / across));
  while (n > 0 && n * n * across > pixels * along) --n;
  while ((n + 1) * (n + 1) * across <= pixels * along) ++n;
  return n;
}

}  // namespace

TargetSize ChooseTargetSize(int width, int height, int pixels) {
  const int64_t w = width, h = height, n = pixels;
  TargetSize best;
  ShapeError bestError{1, 0};
  const auto consider = [&](int64_t columns, int64_t rows) {
    const uint64_t a = uint64_t(columns) * uint64_t(h), b = uint64_t(rows) * uint64_t(w);
    const ShapeError error{std::max(a, b), std::min(a, b)};
    const bool better =
        best.Width == 0 || error < bestError ||
        (error == bestError && (columns * rows > int64_t{best.Width} * best.Height ||
                                (columns * rows == int64_t{best.Width} * best.Height && columns > best.Width)));
    if (better) {
      best = {static_cast<int>(columns), static_cast<int>(rows)};
      bestError = error;
    }
  };
  // Each height near the largest that fits, with the width nearest the photo's shape for it (rounded
  // half up, within the photo and the pixels); then the same with the roles of the two swapped.
  for (int64_t rows = GridSide(n, h, w); rows <= GridSide(n, h, w) + 1; ++rows) {
    const int64_t r = std::clamp<int64_t>(rows, 1, std::min(h, n));
    consider(std::clamp<int64_t>((2 * r * w + h) / (2 * h), 1, std::min(w, n / r)), r);
  }
  for (int64_t columns = GridSide(n, w, h); columns <= GridSide(n, w, h) + 1; ++columns) {
    const int64_t c = std::clamp<int64_t>(columns, 1, std::min(w, n));
    consider(c, std::clamp<int64_t>((2 * c * h + w) / (2 * w), 1, std::min(h, n / c)));
  }
  return best;
}

namespace {

constexpr int kMaxPhotoSide = 65535;

TargetSize Check(int width, int height, int pixels) {
  if (pixels < 1 || pixels > kMaxTargetPixels)
    throw Exception("A target has 1 to " + std::to_string(kMaxTargetPixels) + " pixels, not " + std::to_string(pixels));
  if (width < 1 || height < 1 || width > kMaxPhotoSide || height > kMaxPhotoSide)
    throw EInvalidGraphic("The photo is " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels: a target needs 1 to 65535 a side");
  return ChooseTargetSize(width, height, pixels);
}

bool StartsLikeJpeg(const std::string& path) {
  const InputFile file = OpenInputFile(path);
  unsigned char head[3] = {};
  return std::fread(head, 1, 3, file.get()) == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

TBitmap ReduceJpeg(const std::string& path, int pixels) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path);
  const int orientation = jpeg.Orientation();
  const UprightSize upright(jpeg.Width(), jpeg.Height(), orientation);
  const TargetSize size = Check(upright.Width, upright.Height, pixels);
  BoxReducer reducer(jpeg.Width(), jpeg.Height(), orientation, {0, 0, upright.Width, upright.Height}, size.Width,
                     size.Height);
  jpeg.StartDecode();
  for (int y = 0; y < jpeg.Height(); ++y) reducer.AddRow(jpeg.ReadRow());
  return reducer.Take();
}

// What reading a photo of `width` x `height` through Qt may take: the picture as Qt decodes it, and
// as many bytes again for its conversion to pixel words.
constexpr int64_t kQtBytesPerPixel = 8;

// Any other format Qt reads: the whole picture, turned upright by Qt as its metadata says. Read
// from the file as Qt's reader needs it, never whole into memory; its size, from the header, is
// checked before the pixels are decoded: within the pixels a JPEG may have, and within half of the
// memory the machine gives the process. Qt's own allocation limit stands behind that.
TBitmap ReduceOther(const std::string& path, int pixels) {
  const InputFile file = OpenInputFile(path);
  QFile device;
  if (!device.open(file.get(), QIODevice::ReadOnly)) throw FileOpenError(path, device.errorString().toStdString());
  QImageReader reader(&device);
  reader.setAutoTransform(true);
  const int64_t memory = MemoryLimitBytes() / 2;
  const int64_t bound = std::min(kMaxJpegPixels * kQtBytesPerPixel, memory > 0 ? memory : INT64_MAX);
  if (const QSize claimed = reader.size(); claimed.isValid()) {
    const int64_t bytes = int64_t{claimed.width()} * claimed.height() * kQtBytesPerPixel;
    if (bytes > bound)
      throw EInvalidGraphic("The photo is " + std::to_string(claimed.width()) + " x " +
                            std::to_string(claimed.height()) + " pixels: reading it would take about " +
                            std::to_string(bytes >> 20) + " MB, more than the " + std::to_string(bound >> 20) +
                            " MB a photo other than a JPEG may take here");
  }
  reader.setAllocationLimit(static_cast<int>(std::clamp<int64_t>(bound / 2 >> 20, 1, INT32_MAX)));
  QImage image = reader.read();
  if (image.isNull())
    throw EInvalidGraphic("Not a picture that can be read (" + reader.errorString().toStdString() + ")");
  image.convertTo(QImage::Format_RGB32);  // in place where the depth is the same
  if (image.format() != QImage::Format_RGB32)
    throw OutOfMemory("a picture of " + std::to_string(image.width()) + " x " + std::to_string(image.height()) +
                      " pixels");
  const TargetSize size = Check(image.width(), image.height(), pixels);
  BoxReducer reducer(image.width(), image.height(), kNoOrientation, {0, 0, image.width(), image.height()}, size.Width,
                     size.Height);
  for (int y = 0; y < image.height(); ++y) reducer.AddRow(reinterpret_cast<const uint32_t*>(image.constScanLine(y)));
  return reducer.Take();
}

}  // namespace

TBitmap ReducePhoto(const std::string& photo, int pixels) {
  try {
    return StartsLikeJpeg(photo) ? ReduceJpeg(photo, pixels) : ReduceOther(photo, pixels);
  } catch (...) {
    RethrowNamingFile(photo);
  }
}

TargetSize MakeTarget(const std::string& photo, const std::string& target, int pixels) {
  if (SameFile(photo, target)) throw FileCreateError(target, "It is the photo " + photo + ", read to make it");
  // What a killed run of this target left goes; whether the target can be written is known before
  // the photo is read.
  ReplacingFile::RemoveLeftovers(target);
  ReplacingFile file(target);
  const TBitmap reduced = ReducePhoto(photo, pixels);
  WriteAndCommit(file, BmpFileBytes(reduced));
  return {reduced.Width(), reduced.Height()};
}
