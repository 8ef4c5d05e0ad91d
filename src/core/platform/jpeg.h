// JPEG pictures through libjpeg. libjpeg reports errors by longjmp; every call into it sits in a
// small function of jpeg.cpp that holds no C++ object, and the failure becomes EJPEG only after
// that function has returned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/exif_orientation.h"
#include "platform/memory_budget.h"          // the decode buffers' budget
#include "platform/system/replacing_file.h"  // WriteFileReplacing, which SaveJpegFile's callers use too

class WaitMeter;

// Bounds against decompression bombs, far above any real photograph (200 MP works).
inline constexpr int64_t kMaxJpegPixels = int64_t{1} << 30;
inline constexpr int kMaxJpegScans = 500;
// The work of a decode, bounded by the picture's size: each scan passes over the blocks of its
// components (whatever data it holds: a scan of none still visits every block), and all the scans
// together may pass over at most this many times the blocks of the whole frame. A sequential file
// passes once; the progressive photographs people have, 4 to 6 times (libjpeg's progressive script
// 5.3, a greyscale one 6); a flood of scans of one component, hundreds or thousands of times.
inline constexpr int kMaxJpegPasses = 32;
inline constexpr int64_t kMaxJpegMemory = int64_t{2048} * 1024 * 1024;  // whole-image buffers of multi-scan files

// Whether a decode that needs `bytes` of the budget would get them now.
bool JpegBufferFits(int64_t bytes);

// A reusable row of pixel words for libjpeg to decode into. libjpeg-turbo writes a row that
// starts on a 16-byte boundary with non-temporal stores, which bypass the cache: reading it back
// at once (to sum it, to encode it) then waits on memory, which made summing cost a third of a
// small picture's signature. This row never starts on such a boundary, so it is written through
// the cache. TJPEGImage::ReadRow decodes into one; the benchmark's bare loops use it too.
class JpegRow {
 public:
  explicit JpegRow(int width) : words_(static_cast<size_t>(width) + 4) {
    const auto misaligned = reinterpret_cast<uintptr_t>(words_.data() + 1) % 16 != 0;
    row_ = words_.data() + (misaligned ? 1 : 2);
  }
  uint32_t* Words() { return row_; }

 private:
  std::vector<uint32_t> words_;
  uint32_t* row_;
};

// A JPEG file being decoded. LoadFromFile reads the header; the pixels are then taken either
// row by row (StartDecode, ReadRow) or whole (AssignTo). Colour, 8 bits a channel, full size:
// greyscale comes out grey, CMYK and YCCK are converted to RGB. Codec warnings are ignored, so a
// truncated file still decodes, unless the file is loaded with Damage::Fails.
class TJPEGImage {
 public:
  // What a warning of damaged data does (a file cut short, coded data that does not decode): it
  // is ignored, libjpeg making up what is missing (grey), or it raises EJPEG with libjpeg's text
  // ("Premature end of JPEG file", "Corrupt JPEG data: ...").
  enum class Damage { Ignored, Fails };

  // `meter`, if given, counts the decode's waits: opening and reading the file, the buffer budget.
  explicit TJPEGImage(WaitMeter* meter = nullptr);
  ~TJPEGImage();
  TJPEGImage(const TJPEGImage&) = delete;
  TJPEGImage& operator=(const TJPEGImage&) = delete;

  // Opens `path` and reads its header. Raises EFOpenError, or EJPEG for a bad header, a picture
  // of no pixels or one beyond kMaxJpegPixels.
  void LoadFromFile(const std::string& path, Damage damage = Damage::Ignored);
  int Width() const;
  int Height() const;
  // The EXIF orientation the file carries (1 to 8), or kNoOrientation. The pixels are always the
  // stored ones, as decoded.
  int Orientation() const;

  // The bytes of the whole-picture buffer that decoding needs: 0 for a single-scan (baseline
  // interleaved) file, which streams.
  int64_t BufferBytes() const;

  // Prepares decoding, first waiting for BufferBytes() of the buffer budget; raises EJPEG. With
  // `eighths` below 8 the picture comes out reduced to eighths/8 of its size in each direction
  // (libjpeg's scaled decoding, rounded up: far less work than decoding it whole).
  void StartDecode(int eighths = 8);
  // StartDecode where its share of the buffer budget can be had at once; else false, and nothing
  // started (the picture may be started later).
  bool TryStartDecode(int eighths = 8);
  // The size the rows come out at: Width() x Height() unless reduced (the height counts the rows
  // skipped too).
  int OutputWidth() const;
  int OutputHeight() const;
  // After StartDecode, before any row: only the output columns [left, left + width) are wanted.
  // libjpeg decodes whole blocks around them: the rows then hold OutputWidth() pixels (at least
  // `width`) from column FirstColumn() (at most `left`) on. Raises EJPEG.
  void CropColumns(int left, int width);
  int FirstColumn() const;
  // Passes over the next `rows` rows without making their pixels. Raises EJPEG.
  void SkipRows(int rows);
  // The steps libjpeg has taken so far, as its progress hook counts them: one for each row of MCUs
  // of each scan it reads, for each marker segment between scans, and for each row put out. A
  // measure of the work that no clock disturbs, for the fuzzers' check of a decode's cost.
  int64_t Steps() const;
  // The frame's rows of MCUs (libjpeg's total_iMCU_rows): a scan's steps.
  int RowsOfMcus() const;
  // The next row, top row first, as OutputWidth() pixel words in the image's own row, valid until
  // the next call. Raises EJPEG.
  const uint32_t* ReadRow();

  // After the rows wanted: reads the rest of the file to its end marker, the rows not yet read
  // passed over, so that damage anywhere in it is met (with Damage::Fails). Raises EJPEG.
  void FinishDecode();

  // Decodes the whole picture into `bitmap`.
  void AssignTo(TBitmap& bitmap);

 private:
  void ReadRowInto(uint32_t* words);
  void Started(int eighths);  // the decode started, its share of the budget held
  struct State;
  WaitMeter* meter_;
  std::unique_ptr<State> state_;
};

// Encodes rows as they come into a colour, baseline JFIF picture in memory, at quality 90 with
// libjpeg's defaults: the same bytes that SaveJpegFile writes for the same rows. Given an EXIF
// orientation (1 to 8), the picture carries that one tag in an Exif segment after the JFIF header.
class JpegEncoder {
 public:
  // Raises EJPEG. With `restartEveryRow` each row of MCUs (16 pixel rows) ends with a restart
  // marker, so that stripes encoded apart join into one picture (StripedJpegWriter).
  JpegEncoder(int width, int height, int orientation = kNoOrientation, bool restartEveryRow = false);
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // The next row, top row first, as `width` pixel words. Raises EJPEG.
  void WriteRow(const uint32_t* words);
  // Completes the picture and hands over its bytes. Raises EJPEG.
  std::vector<uint8_t> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes `bitmap` as a colour, baseline JFIF file at quality 90 with libjpeg's defaults (encoded
// whole first, then written), replacing any file of that name only once the new one is complete.
// Raises EJPEG or EFCreateError.
void SaveJpegFile(const TBitmap& bitmap, const std::string& path);
