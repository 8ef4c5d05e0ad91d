// Helpers shared by the tests: the shared test pictures, reference tools, small fixtures.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "tile_object.h"

// Path of a file under the shared test pictures, e.g. TestData("jpeg/good/ljt-testorig.jpg").
std::string TestData(const std::string& relative);

// Runs `program` with `arguments`, feeding `input` on standard input; fails the test (via
// QVERIFY in the caller's check of `ok`) when it cannot run. Returns standard output.
QByteArray RunTool(const QString& program, const QStringList& arguments, const QByteArray& input, bool* ok,
                   int* exitCode = nullptr);

// A picture as 8-bit RGB triplets, as a binary PPM (P6) holds it.
struct RgbPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;
};
bool ParsePpm(const QByteArray& ppm, RgbPicture* picture);

// The reference decode: libjpeg-turbo's djpeg, colour output.
bool ReferenceDecode(const std::string& jpegPath, RgbPicture* picture);

// Writes `bytes` to `path`.
bool WriteFile(const std::string& path, const QByteArray& bytes);
QByteArray ReadFile(const std::string& path);
// True when the file holds a whole JPEG stream: its start and end markers.
bool IsWholeJpeg(const std::string& path);

// Writes a 24-bit bottom-up Windows bitmap of `width` x `height` pixel words (row 0 on top).
bool WriteBmp(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels);

// Writes a JPEG of `width` x `height` pixels all of one colour (0xRRGGBB), as the program encodes.
void WriteSolidJpeg(const std::string& path, int width, int height, uint32_t colour);

// The reference encoding of a JPEG file's picture: `djpeg -rgb -ppm X | cjpeg -quality 90`.
QByteArray ReferenceEncoding(const std::string& jpegPath);

// The pixel word's colour of grey level `v`, without the top byte.
inline uint32_t Grey(int v) { return uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v); }

// A catalogue entry whose signature is exactly `colour` (0xRRGGBB) and whose file, `path`, is a
// solid picture of that colour, `width` x `height`.
TilePicture SolidEntry(const std::string& path, uint32_t colour, int width = 8, int height = 6);

// Puts at `path` something named like a picture that is not a regular file: for "fifo" a named
// pipe that nothing writes to, for "device" a link to /dev/zero. Returns the reason that opening
// it must give ("Not a regular file: ..."), or an empty string when it could not be made.
QString MakeSpecialFile(const std::string& path, const QString& kind);

// The names in `dir`, hidden ones included, sorted.
QStringList Entries(const QString& dir);
