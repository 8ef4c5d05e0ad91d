#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <cstdio>

std::string TestData(const std::string& relative) { return std::string(VARNELLE_TESTDATA) + "/" + relative; }

QByteArray RunTool(const QString& program, const QStringList& arguments, const QByteArray& input, bool* ok,
                   int* exitCode) {
  QProcess process;
  process.start(program, arguments);
  *ok = process.waitForStarted(30000);
  if (!*ok) return {};
  process.write(input);
  process.closeWriteChannel();
  *ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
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
  const QByteArray ppm = RunTool("djpeg", {"-rgb", "-ppm", QString::fromStdString(jpegPath)}, {}, &ok);
  return ok && ParsePpm(ppm, picture);
}

// Paths are raw bytes (they need not be UTF-8), so these go through stdio, not QFile.
bool WriteFile(const std::string& path, const QByteArray& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
  return std::fclose(file) == 0 && written;
}

QByteArray ReadFile(const std::string& path) {
  QByteArray bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, qsizetype(n));
  std::fclose(file);
  return bytes;
}
