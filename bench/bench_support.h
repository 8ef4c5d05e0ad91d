// What varnelle-bench's measurements share: timing a phase with its peak memory, rounds of
// phases, the printed line, work spread over threads, the plain libjpeg loops that are the
// baselines, and the generated 999-pixel target.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/process.h"
#include "platform/work_pool.h"

struct jpeg_compress_struct;

namespace bench {

using Clock = std::chrono::steady_clock;

struct Figure {
  std::string name;
  double seconds = 0;
  double megapixels = 0;
  double peakMb = 0;
};

template <class Work>
Figure Measure(const std::string& name, double megapixels, Work&& work) {
  static PeakMemoryMeter memory;
  memory.Reset();
  const auto start = Clock::now();
  work();
  return {name, std::chrono::duration<double>(Clock::now() - start).count(), megapixels, memory.PeakMegabytes()};
}

struct Phase {
  std::string name;
  double megapixels;
  std::function<void()> work;
  std::function<void()> prepare = [] {};  // before each run, untimed
};

// Runs every phase once a round, for `rounds` rounds, so that a slow spell of the shared machine
// falls on all phases alike rather than on one. A phase's figure is its fastest round (the one
// least disturbed), with the highest peak of any round.
std::vector<Figure> MeasureRounds(int rounds, const std::vector<Phase>& phases);

// One line: name, seconds, megapixels a second, peak MB, the baseline's seconds over these.
void Print(const Figure& f, const Figure* baseline, const std::string& extra = {});

// Runs `work(index)` over `count` items on `threads` threads, items handed out one at a time (the
// program's own pool, whose lock costs an item a fraction of a microsecond).
template <class Work>
void OnThreads(int threads, size_t count, Work&& work) {
  InParallel(threads, count, [&work](size_t i) { work(i); });
}

// Decodes `path` (reduced to `eighths`/8, libjpeg's scaled decoding) row by row into one reused
// buffer, handing each row to `encoder` if there is one. False when libjpeg cannot decode the file.
bool BareDecode(const std::string& path, jpeg_compress_struct* encoder, int eighths = 8);
// The plain loop: a decode into one reused row buffer, nothing else.
void Decode(const std::string& path, int eighths = 8);
// The plain loop of a mosaic's cell: the decode that TileCell makes (the scale its cell needs, the
// middle square's columns and rows, the rest of the file read to its end), nothing else.
void DecodeSquare(const std::string& path, int cell);
// The plain loop: decode and re-encode at quality 90 in memory; the encoded bytes.
std::vector<uint8_t> Transcode(const std::string& path);

double Megapixels(const std::string& path, int64_t* bufferBytes = nullptr);
// Makes `path` a new, empty directory (each measured run writes into one).
void EmptyDirectory(const std::string& path);
// 37 x 27 = 999 pixels: a colour gradient with a finer pattern over it.
void WriteTarget(const std::string& path);

}  // namespace bench
