// Writes a large picture as one baseline JPEG file, at quality 90 as tiles are, its stripes given in
// order, each made and encoded on one of several threads. Each stripe of 16 rows (one row of MCUs) is
// encoded apart as a picture of its own; joined, the stripes' coded data with a restart marker
// between each two make the bytes libjpeg writes for the whole picture with a restart marker after
// every row of MCUs (JpegEncoder with restartEveryRow): the restart resets everything the coding of
// one stripe could carry into the next. Memory holds the stripes in flight, never the picture.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/replacing_file.h"
#include "platform/work_pool.h"

inline constexpr int kStripeRows = 16;  // one row of MCUs of a 4:2:0 picture

class StripedJpegWriter {
 public:
  // A picture of `width` x `height` (1 to 65500 each) for the file `path`, written beside it and
  // renamed over it by Finish. Raises EFCreateError, or EJPEG for a size JPEG cannot hold.
  StripedJpegWriter(std::string path, int width, int height, int workers, WaitMeter* meter = nullptr);
  // Without Finish: stops, and leaves no file (an earlier file of that name stays).
  ~StripedJpegWriter();
  StripedJpegWriter(const StripedJpegWriter&) = delete;
  StripedJpegWriter& operator=(const StripedJpegWriter&) = delete;

  // Makes row `y` of the picture: `width` pixel words into `words`. Called on an encoding thread.
  using Fill = std::function<void(int y, uint32_t* words)>;
  // The next stripe, rows 16 k to 16 k + 15 (fewer for the last), made by `fill` on an encoding
  // thread, which it must be safe to call on. Waits while as many stripes as two a thread are in
  // flight. Raises what encoding or writing an earlier stripe raised.
  void AddStripe(Fill fill);
  // After the last stripe: the rest encoded and written, the file renamed over its name. Raises
  // EJPEG or EFCreateError.
  void Finish();

 private:
  struct Stripe {
    int Index = 0;
    int Rows = 0;
    Fill Make;
    std::vector<uint8_t> Coded;
    bool Done = false;
    std::exception_ptr Error;
  };
  using Lock = WorkPool::Lock;

  // Under the pool's lock: the next stripe to encode, if any.
  WorkPool::Work Next(bool* finished);
  void Encode(Lock& lock, const std::shared_ptr<Stripe>& stripe);
  // Writes the finished stripes at the head of the queue; with `wait`, the head's at least.
  void WriteDone(bool wait);
  void Write(const Stripe& stripe);
  void Put(const uint8_t* bytes, size_t size);

  std::string path_;
  int width_, height_;
  ReplacingFile file_;
  size_t limit_;     // stripes in flight at most
  int stripes_ = 0;  // given so far

  std::deque<std::shared_ptr<Stripe>> toEncode_;  // guarded by the pool's lock, as is inOrder_
  std::deque<std::shared_ptr<Stripe>> inOrder_;   // submitted, not yet written
  std::vector<std::vector<uint32_t>> buffers_;    // the rows of the stripes being encoded, reused
  WorkPool pool_;                                 // last: its threads go first
};

// The parts of a JPEG stream that JpegEncoder wrote: its headers up to the end of the start of
// scan, and the coded data after them up to the end marker. Raises EJPEG where there are none.
struct JpegParts {
  size_t HeaderEnd = 0;  // bytes [0, HeaderEnd) are the headers
  size_t DataEnd = 0;    // bytes [HeaderEnd, DataEnd) the coded data; then the end marker
  size_t HeightAt = 0;   // where the frame header's 16-bit height (big-endian) is
};
JpegParts FindJpegParts(const std::vector<uint8_t>& jpeg);
