/*
 * Makes test pictures and JPEG streams, moves them to and from disk as raw bytes, and runs outside
 * programs whose output the tests compare with. RunTool carries the reference helpers:
 * ReferenceDecode hands djpeg's output to ParsePpm, and ReferenceEncoding feeds it on to cjpeg.
 * WriteFile and ReadFile open through OpenStdio, which is defined per system. CameraExif builds a
 * payload that WithApp1 can insert, while JpegSegments and WithoutSegments walk a stream's markers
 * up to the first scan. The functions share no state.
 */
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTransform>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/jpeg.h"
#include "platform/system/path.h"

std::string TestData(const std::string& relative) { return std::string(VARNELLE_TESTDATA) + "/" + relative; }

QString BenchProgram() { return QStringLiteral(VARNELLE_BENCH_PROGRAM); }

QString MosaicProgram() { return QStringLiteral(VARNELLE_MOSAIC_PROGRAM); }

QByteArray RunTool(const QString& program, const QStringList& arguments, const QByteArray& input, bool* ok,
                   int* exitCode, QByteArray* standardError) {
  QProcess process;
  // A failure says which: not started, still running, or crashed (a Windows exception code, say).
  const auto failed = [&](const char* what) {
    qWarning("%s %s: %s (%s; exit code %#x); its errors: %s", qPrintable(program), qPrintable(arguments.join(' ')),
             what, qPrintable(process.errorString()), static_cast<unsigned>(process.exitCode()),
             process.readAllStandardError().constData());
  };
  process.start(program, arguments);
  *ok = process.waitForStarted(30000);
  if (!*ok) {
    failed("not started in 30 s");
    return {};
  }
  process.write(input);
  // Signals end of input once the queued bytes are out; a tool that reads to end of file would
  // otherwise wait until the timeout.
  process.closeWriteChannel();
  // The wait also pumps the pipes, sending the queued input and buffering the output, so a child
  // with much to print does not stall on a full pipe.
  if (!process.waitForFinished(120000)) {
    *ok = false;
    failed("still running after 120 s");
    process.kill();
    process.waitForFinished(5000);
  } else if (process.exitStatus() != QProcess::NormalExit) {
    *ok = false;
    failed("crashed");
  }
  // A nonzero exit code leaves *ok true, since *ok covers only starting and ending normally. A
  // caller that cares about the code must pass exitCode.
  if (exitCode) *exitCode = process.exitCode();
  if (standardError) *standardError = process.readAllStandardError();
  return process.readAllStandardOutput();
}

bool ParsePpm(const QByteArray& ppm, RgbPicture* picture) {
  // Header: "P6", width, height, maxval, each separated by whitespace, then one whitespace byte.
  qsizetype at = 0;
  // Skips leading whitespace and takes the run up to the next, leaving `at` on the whitespace byte
  // that ended the token. The cast matters because isspace is undefined for negative char values.
  auto token = [&]() -> QByteArray {
    while (at < ppm.size() && isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    const qsizetype start = at;
    while (at < ppm.size() && !isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    return ppm.mid(start, at - start);
  };
  if (token() != "P6") return false;
  picture->Width = token().toInt();
  picture->Height = token().toInt();
  if (token() != "255") return false;
  // Steps over exactly one byte: the first samples may themselves have whitespace values, so
  // skipping a run here would eat pixels.
  ++at;
  // Widened before multiplying, so the product is not computed in int. A 2 x 2 picture needs 12
  // bytes, and both a shorter and a longer remainder are refused.
  const qsizetype size = qsizetype{picture->Width} * picture->Height * 3;
  if (ppm.size() - at != size) return false;
  picture->Rgb.assign(ppm.begin() + at, ppm.end());
  return true;
}

bool ReferenceDecode(const std::string& jpegPath, RgbPicture* picture) {
  bool ok = false;
  // With -rgb a grey JPEG also comes out as P6; it would otherwise be written as P5, which
  // ParsePpm refuses.
  const QByteArray ppm = RunTool("djpeg", {"-rgb", "-ppm", TextFromPath(jpegPath)}, {}, &ok);
  return ok && ParsePpm(ppm, picture);
}

bool WriteFile(const std::string& path, const QByteArray& bytes) {
  FILE* file = OpenStdio(path, "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
  // fclose stands first so that the file is closed even after a short write, and its result counts
  // because buffered bytes may fail to reach the disk only then.
  return std::fclose(file) == 0 && written;
}

QByteArray ReadFile(const std::string& path) {
  QByteArray bytes;
  FILE* file = OpenStdio(path, "rb");
  if (!file) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, qsizetype(n));
  std::fclose(file);
  return bytes;
}

bool WriteBmp(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels) {
  // Rows are padded to a multiple of four bytes: width 3 gives 9 bytes of pixels and a row of 12.
  // The zero fill below supplies the padding and the header fields left unset.
  const int rowBytes = (width * 3 + 3) / 4 * 4;
  QByteArray data(54 + rowBytes * height, '\0');
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + i] = char((v >> (8 * i)) & 255);
  };
  data[0] = 'B';
  data[1] = 'M';
  put32(2, uint32_t(data.size()));
  // Pixels start after the 14-byte file header and the 40-byte info header.
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  data[26] = 1;
  data[28] = 24;
  for (int y = 0; y < height; ++y) {
    // A positive height means bottom-up rows, so row 0 goes last: with height 3 it lands at 54 + 2
    // * rowBytes.
    char* row = data.data() + 54 + (height - 1 - y) * rowBytes;
    for (int x = 0; x < width; ++x) {
      const uint32_t word = pixels[size_t(y) * width + x];
      // Blue, green, red is the file's order, which is the word's low byte first; the top byte is
      // dropped.
      row[3 * x] = char(word & 255);
      row[3 * x + 1] = char((word >> 8) & 255);
      row[3 * x + 2] = char((word >> 16) & 255);
    }
  }
  return WriteFile(path, data);
}

void WriteSolidJpeg(const std::string& path, int width, int height, uint32_t colour) {
  TBitmap bitmap(width, height);
  bitmap.FillRect({0, 0, width, height}, 0xFF000000u | colour);
  SaveJpegFile(bitmap, path);
}

QByteArray ReferenceEncoding(const std::string& jpegPath) {
  bool ok = false;
  const QByteArray ppm = RunTool("djpeg", {"-rgb", "-ppm", TextFromPath(jpegPath)}, {}, &ok);
  if (!ok) return {};
  const QByteArray jpeg = RunTool("cjpeg", {"-quality", "90"}, ppm, &ok);
  return ok ? jpeg : QByteArray();
}

TilePicture SolidEntry(const std::string& path, uint32_t colour, int width, int height) {
  TilePicture tile{path};
  WriteSolidJpeg(path, width, height, colour);
  ChannelSums sums;
  const uint32_t word = 0xFF000000u | colour;
  // The signature comes from the pixel word and not from the file just written, so JPEG loss
  // cannot shift it from the exact colour.
  sums.Add(&word, 1);
  SetSignature(tile, sums);
  return tile;
}

QStringList Entries(const QString& dir) {
  // System makes the listing include pipes and device files on Unix, which QDir leaves out by
  // default.
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

std::string Join(const std::string& dir, const std::string& name) { return dir + kPathSeparator + name; }

bool IsWholeJpeg(const std::string& path) {
  const QByteArray bytes = ReadFile(path);
  return bytes.startsWith("\xFF\xD8") && bytes.endsWith("\xFF\xD9");
}

namespace {

// A TIFF structure's bytes in one byte order.
class TiffWriter {
 public:
  explicit TiffWriter(bool bigEndian) : big_(bigEndian) {}
  void U16(uint16_t v) {
    if (big_) bytes_.append(char(v >> 8)).append(char(v & 255));
    else bytes_.append(char(v & 255)).append(char(v >> 8));
  }
  void U32(uint32_t v) {
    // The halves swap along with the bytes within them, so 8 is 00 00 00 08 in big-endian order
    // and 08 00 00 00 in little-endian.
    if (big_) { U16(uint16_t(v >> 16)); U16(uint16_t(v)); }
    else { U16(uint16_t(v)); U16(uint16_t(v >> 16)); }
  }
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueOrOffset, bool shortValue = false) {
    U16(tag);
    U16(type);
    U32(count);
    // A short sits at the start of the four-byte value field. Big-endian orientation 6 must be 00
    // 06 00 00; written by U32 it would be 00 00 00 06 and read back as 0. In little-endian order
    // both ways give the same bytes.
    if (shortValue) {
      U16(uint16_t(valueOrOffset));
      U16(0);
    } else {
      U32(valueOrOffset);
    }
  }
  QByteArray& Bytes() { return bytes_; }

 private:
  bool big_;
  QByteArray bytes_;
};

}  // namespace

QByteArray CameraExif(int orientation, bool bigEndian) {
  constexpr uint16_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5;
  const QByteArray make("PhoneMaker", 11), model("Phone 12", 9);  // with their terminating zeros
  const uint16_t entries = orientation ? 4 : 3;
  // Laid out: header (8), directory 0 (2 + 12 per entry + 4), its strings, the GPS directory
  // (2 + 2 * 12 + 4), its three rationals.
  const uint32_t directoryEnd = 8 + 2 + 12 * entries + 4;
  const uint32_t makeAt = directoryEnd, modelAt = makeAt + uint32_t(make.size());
  const uint32_t gpsAt = modelAt + uint32_t(model.size());  // an even offset, as TIFF wants
  const uint32_t latitudeAt = gpsAt + 2 + 2 * 12 + 4;
  TiffWriter w(bigEndian);
  w.Bytes().append(bigEndian ? "MM" : "II");
  w.U16(42);
  w.U32(8);
  w.U16(entries);
  w.Entry(0x010F, kAscii, uint32_t(make.size()), makeAt);
  w.Entry(0x0110, kAscii, uint32_t(model.size()), modelAt);
  // Its place matters, as TIFF wants a directory's entries in ascending tag order. Its presence
  // must agree with `entries`.
  if (orientation) w.Entry(0x0112, kShort, 1, uint32_t(orientation), true);
  w.Entry(0x8825, kLong, 1, gpsAt);  // the GPS directory
  w.U32(0);
  w.Bytes().append(make).append(model);
  w.U16(2);
  // The text fits in the value field, so it is stored there instead of an offset. The shift puts
  // 'N' in the first byte in either byte order.
  w.Entry(0x0001, kAscii, 2, 'N' << (bigEndian ? 24 : 0));  // GPSLatitudeRef "N"
  w.Entry(0x0002, kRational, 3, latitudeAt);                 // GPSLatitude
  w.U32(0);
  for (const uint32_t part : {48u, 51u, 2958u}) {  // 48 degrees, 51 minutes, 29.58 seconds
    w.U32(part);
    w.U32(part == 2958u ? 100 : 1);
  }
  // The explicit length keeps the two zeros, at which a plain C string would end.
  return QByteArray("Exif\0\0", 6) + w.Bytes();
}

QList<JpegSegment> JpegSegments(const QByteArray& jpeg) {
  QList<JpegSegment> segments;
  if (!jpeg.startsWith("\xFF\xD8")) return segments;
  qsizetype at = 2;
  while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
    const int marker = uchar(jpeg[at + 1]);
    const int length = uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]);
    // The length field counts its own two bytes but not the marker. For a length of 8 the payload
    // is 6 bytes, and the next marker is 10 bytes on.
    segments.append({marker, jpeg.mid(at + 4, length - 2)});
    // Entropy-coded data follows, which has no segment lengths to walk by. The scan's own header
    // is already in the list, as its last element.
    if (marker == 0xDA) break;  // the first scan
    at += 2 + length;
  }
  return segments;
}

QByteArray WithApp1(const QByteArray& jpeg, const QByteArray& payload) {
  // The field counts itself and is 16 bits wide, so the payload may have at most 65533 bytes.
  const qsizetype length = payload.size() + 2;
  QByteArray segment("\xFF\xE1", 2);
  segment.append(char(length >> 8)).append(char(length & 255)).append(payload);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray WithoutSegments(const QByteArray& jpeg, int marker) {
  QByteArray out = jpeg.left(2);
  qsizetype at = 2;
  while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF && uchar(jpeg[at + 1]) != 0xDA) {
    const qsizetype length = uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]);
    if (uchar(jpeg[at + 1]) != marker) out += jpeg.mid(at, 2 + length);
    at += 2 + length;
  }
  // Everything from the first scan on, or from where the walk stopped, is copied unchanged.
  return out + jpeg.mid(at);
}

QImage Upright(const QImage& stored, int orientation) {
  // EXIF numbers where the stored rows and columns go: 2 mirrors left to right, 3 turns half
  // round, 4 mirrors top to bottom, 6 turns a quarter clockwise, 8 a quarter anticlockwise; 5 is
  // 4 then 6 (the main diagonal), 7 is 2 then 6 (the other diagonal). QTransform's rotation turns
  // clockwise on the screen, whose y axis points down.
  const QTransform quarter = QTransform().rotate(90);
  // The flags of mirrored are horizontal, then vertical; both together make half a turn. Quarter
  // turns swap the sides, so an 8 x 6 picture under 5 to 8 comes out 6 x 8. For 5 and 7 the
  // mirroring must come before the turn, or each would give the other's result.
  switch (orientation) {
    case 2: return stored.mirrored(true, false);
    case 3: return stored.mirrored(true, true);
    case 4: return stored.mirrored(false, true);
    case 5: return stored.mirrored(false, true).transformed(quarter);
    case 6: return stored.transformed(quarter);
    case 7: return stored.mirrored(true, false).transformed(quarter);
    case 8: return stored.transformed(QTransform().rotate(270));
    default: return stored;
  }
}

QImage Decoded(const std::string& path, int eighths) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path);
  jpeg.StartDecode(eighths);
  QImage image(jpeg.OutputWidth(), jpeg.OutputHeight(), QImage::Format_RGB32);
  // ReadRow is called once per output row, top to bottom, and each row is copied before the next
  // call. Four bytes a pixel match Format_RGB32.
  for (int y = 0; y < image.height(); ++y) std::memcpy(image.scanLine(y), jpeg.ReadRow(), size_t(image.width()) * 4);
  return image;
}

// For width 9 and size 4, cell columns 0 to 3 take picture columns 1, 3, 5 and 7. The scaled
// position stays below width - 1, so the index is in range and the last column and row are not
// sampled, unless the picture is one pixel wide or high.
QImage CellOf(const QImage& picture, int size) {
  QImage cell(size, size, QImage::Format_RGB32);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      cell.setPixel(
          x, y,
          picture.pixel(int((x + 0.5) * (picture.width() - 1) / size), int((y + 0.5) * (picture.height() - 1) / size)));
  return cell;
}

RemovedByBytes::~RemovedByBytes() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing a filesystem error, which would end
  // the program if it left a destructor. The char8_t cast has the path taken as UTF-8, whatever
  // the system's narrow encoding.
  std::filesystem::remove_all(std::filesystem::path(reinterpret_cast<const char8_t*>(Path.c_str())), ignored);
}
