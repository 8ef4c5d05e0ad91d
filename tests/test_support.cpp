#include "test_support.h"

#include "platform/jpeg.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdio>

#include "platform/system/path.h"

std::string TestData(const std::string& relative) { return std::string(VARNELLE_TESTDATA) + "/" + relative; }

QString BenchProgram() { return QStringLiteral(VARNELLE_BENCH_PROGRAM); }

QByteArray RunTool(const QString& program, const QStringList& arguments, const QByteArray& input, bool* ok,
                   int* exitCode) {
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
  process.closeWriteChannel();
  if (!process.waitForFinished(120000)) {
    *ok = false;
    failed("still running after 120 s");
    process.kill();
    process.waitForFinished(5000);
  } else if (process.exitStatus() != QProcess::NormalExit) {
    *ok = false;
    failed("crashed");
  }
  if (exitCode) *exitCode = process.exitCode();
  return process.readAllStandardOutput();
}

bool ParsePpm(const QByteArray& ppm, RgbPicture* picture) {
  // Header: "P6", width, height, maxval, each separated by whitespace, then one whitespace byte.
  qsizetype at = 0;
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
  ++at;
  const qsizetype size = qsizetype{picture->Width} * picture->Height * 3;
  if (ppm.size() - at != size) return false;
  picture->Rgb.assign(ppm.begin() + at, ppm.end());
  return true;
}

bool ReferenceDecode(const std::string& jpegPath, RgbPicture* picture) {
  bool ok = false;
  const QByteArray ppm = RunTool("djpeg", {"-rgb", "-ppm", TextFromPath(jpegPath)}, {}, &ok);
  return ok && ParsePpm(ppm, picture);
}

bool WriteFile(const std::string& path, const QByteArray& bytes) {
  FILE* file = OpenStdio(path, "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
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
  const int rowBytes = (width * 3 + 3) / 4 * 4;
  QByteArray data(54 + rowBytes * height, '\0');
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + i] = char((v >> (8 * i)) & 255);
  };
  data[0] = 'B';
  data[1] = 'M';
  put32(2, uint32_t(data.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  data[26] = 1;
  data[28] = 24;
  for (int y = 0; y < height; ++y) {
    char* row = data.data() + 54 + (height - 1 - y) * rowBytes;
    for (int x = 0; x < width; ++x) {
      const uint32_t word = pixels[size_t(y) * width + x];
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
  sums.Add(&word, 1);
  SetSignature(tile, sums);
  return tile;
}

QStringList Entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

std::string Join(const std::string& dir, const std::string& name) { return dir + kPathSeparator + name; }

bool IsWholeJpeg(const std::string& path) {
  const QByteArray bytes = ReadFile(path);
  return bytes.startsWith("\xFF\xD8") && bytes.endsWith("\xFF\xD9");
}
