// Helpers shared by the tests: the shared test pictures, reference tools, small fixtures.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/tile_object.h"
#include "platform/system/path.h"

// Path of a file under the shared test pictures, e.g. TestData("jpeg/good/ljt-testorig.jpg").
std::string TestData(const std::string& relative);

// Path of varnelle-bench, the tool whose whole runs the tests compare with.
QString BenchProgram();
// Path of varnelle-mosaic.
QString MosaicProgram();

// Runs `program` with `arguments`, feeding `input` on standard input; fails the test (via
// QVERIFY in the caller's check of `ok`) when it cannot run. Returns standard output.
QByteArray RunTool(const QString& program, const QStringList& arguments, const QByteArray& input, bool* ok,
                   int* exitCode = nullptr, QByteArray* standardError = nullptr);

// A picture as 8-bit RGB triplets, as a binary PPM (P6) holds it.
struct RgbPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;
};
bool ParsePpm(const QByteArray& ppm, RgbPicture* picture);

// The reference decode: libjpeg-turbo's djpeg, colour output.
bool ReferenceDecode(const std::string& jpegPath, RgbPicture* picture);

// Opens `path` with stdio: its bytes on POSIX (a name need not be valid UTF-8, so not through
// QFile), UTF-8 on Windows.
FILE* OpenStdio(const std::string& path, const char* mode);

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

// What a phone writes into a photo's Exif segment (APP1): its camera (Make "PhoneMaker", Model
// "Phone 12"), its GPS position (a GPS directory with a latitude) and, unless 0, `orientation`,
// in a TIFF structure of either byte order. The payload, starting "Exif\0\0".
QByteArray CameraExif(int orientation, bool bigEndian = true);

// The segments of a JPEG stream before its first scan, in order: marker (0xE0 for APP0, ...) and
// payload. Empty when the stream is not a JPEG one.
struct JpegSegment {
  int Marker;
  QByteArray Payload;
};
QList<JpegSegment> JpegSegments(const QByteArray& jpeg);

// `jpeg` with an APP1 segment of `payload` put right after its start marker, as cameras place it;
// and `jpeg` without any segment of `marker`.
QByteArray WithApp1(const QByteArray& jpeg, const QByteArray& payload);
QByteArray WithoutSegments(const QByteArray& jpeg, int marker);

// The stored pixels of a JPEG file as the program decodes them, whole or reduced to `eighths`/8.
QImage Decoded(const std::string& path, int eighths = 8);

// A preview cell of `size` x `size` pixels from `picture`, by the preview's rule: each pixel the
// picture's pixel nearest its centre, of the top-left (width - 1) x (height - 1) pixels.
QImage CellOf(const QImage& picture, int size);

// `stored` as it shows upright under EXIF orientation `orientation` (1 to 8; 0 as 1), turned and
// mirrored with Qt's own image operations as the orientation's definition says.
QImage Upright(const QImage& stored, int orientation);

// The pixel word's colour of grey level `v`, without the top byte.
inline uint32_t Grey(int v) { return uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v); }

// A catalogue entry whose signature is exactly `colour` (0xRRGGBB) and whose file, `path`, is a
// solid picture of that colour, `width` x `height`.
TilePicture SolidEntry(const std::string& path, uint32_t colour, int width = 8, int height = 6);

// Removes the folder `Path` and all it holds when it goes, by the names' bytes: QDir and
// QTemporaryDir cannot name a file whose name is not valid text (Qt reads names as text).
struct RemovedByBytes {
  std::string Path;
  ~RemovedByBytes();
};

// Something named like a picture that is not a regular file. Removed with the object.
struct SpecialFile {
  std::string Path;  // empty when it could not be made
  QString Reason;    // what opening it must say: "Not a regular file: ..."
  std::shared_ptr<void> Holder;  // what keeps it in being (a pipe's server end)
  std::function<int()> Opened;   // Windows pipe: how many times a client has opened it so far
  SpecialFile() = default;
  SpecialFile(SpecialFile&&) = default;
  SpecialFile& operator=(SpecialFile&&) = default;
  ~SpecialFile();
};

// The kinds of special file this system has; with `inDirectory`, only those that can stand as an
// entry of a directory. POSIX: "fifo" (a named pipe that nothing writes to) and "device" (a link
// to /dev/zero). Windows: "pipe" (\\.\pipe\..., a server that never answers) and "device" (the
// device \\.\NUL), both in the device namespace, in no directory: an entry of a directory named
// like a device (nul.jpg) is a disk file of that name.
QStringList SpecialFileKinds(bool inDirectory = false);

// Makes a special file of `kind` in `dir` named `name`; on Windows pipes and devices are where
// they are, whatever `dir` and `name`.
SpecialFile MakeSpecialFile(const std::string& dir, const std::string& name, const QString& kind);

// The system's reasons for the failures the tests cause, as the program reports them.
enum class Failure {
  MissingFile,       // opening a file that is not there
  MissingDirectory,  // a file, or a listing, in a directory that is not there
  NotADirectory,     // listing, or writing into, a regular file
};
std::string ReasonFor(Failure failure);

// Makes a symbolic link at `link` to `target`. False where the system cannot (Wine pretends it
// did: the link is checked).
bool MakeSymbolicLink(const std::string& target, const std::string& link);

// Holds the existing file `path` as a run writing it does, from another process on POSIX (its lock)
// and through a handle that shares nothing on Windows, until the result is released.
std::shared_ptr<void> HoldLikeAWritingRun(const std::string& path);

// Makes a second name `link` for the file `existing`.
bool MakeHardLink(const std::string& existing, const std::string& link);

// Whether one-character names of the byte (POSIX) or the character U+00XX (Windows) `code`, 1 to
// 255, can all stand side by side in a directory: not the separator; on Windows no control or
// reserved character, nor a small letter (the file system takes it for its capital). And that byte
// or character as the path's encoding writes it.
bool AllowedInName(int code);
std::string CharacterInName(int code);

// Windows: opens `path` as a picture viewer may, sharing reading alone (so that the file can be
// neither written nor deleted nor replaced) until the result is released. Null elsewhere.
std::shared_ptr<void> HoldOpenWithoutDeleteSharing(const std::string& path);

// The path of `name` in the directory `dir`, with the system's separator.
std::string Join(const std::string& dir, const std::string& name);

// Confines the process to its first usable processor until the result is released (POSIX:
// sched_setaffinity; Windows: SetProcessAffinityMask). Null when the system refuses.
std::shared_ptr<void> RunOnOneProcessor();

// The names in `dir`, hidden ones included, sorted.
QStringList Entries(const QString& dir);
