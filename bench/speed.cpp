#include "speed.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <jpeglib.h>

#include "error_box.h"
#include "main_form.h"
#include "platform/exceptions.h"
#include "platform/system/input_file.h"
#include "platform/jpeg.h"
#include "platform/jpeg_pixel_words.h"
#include "platform/system/path.h"
#include "platform/system/process.h"
#include "progress_dialog.h"
#include "tile_assignment.h"

namespace {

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
      figures[i].seconds = std::min(figures[i].seconds, f.seconds);
      figures[i].peakMb = std::max(figures[i].peakMb, f.peakMb);
    }
  return figures;
}

void Print(const Figure& f, const Figure* baseline, const std::string& extra = {}) {
  std::printf("%s\t%.2f\t%.1f\t%.0f\t%s%s\n", f.name.c_str(), f.seconds, f.megapixels / f.seconds, f.peakMb,
              baseline ? QString::number(baseline->seconds / f.seconds, 'f', 2).toStdString().c_str() : "-",
              extra.c_str());
  std::fflush(stdout);
}

// Runs `work(index)` over `count` items on `threads` threads, items handed out one at a time.
template <class Work>
void OnThreads(int threads, size_t count, Work&& work) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < count;) work(i);
    });
  for (std::thread& t : pool) t.join();
}

// The plain loops call libjpeg directly, with none of the program's own layers (its shared
// buffer budget included): they are what the machine can do.
struct BareError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

extern "C" void BareErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<BareError*>(cinfo->err)->jump, 1); }
extern "C" void BareMessage(j_common_ptr, int) {}

// As in the picture services, each function that libjpeg may leave by longjmp holds no C++
// object of its own; the row buffer lives in the caller.

bool BareStart(jpeg_decompress_struct* cinfo, BareError* errors, FILE* file) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_stdio_src(cinfo, file);
  jpeg_read_header(cinfo, TRUE);
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : kPixelWordColourSpace;
  jpeg_start_decompress(cinfo);
  return true;
}

// Every row into `row`; with `encoder`, each row also goes to it (its errors end this too).
bool BareRows(jpeg_decompress_struct* cinfo, BareError* errors, JSAMPLE* row, jpeg_compress_struct* encoder) {
  if (setjmp(errors->jump)) return false;
  if (encoder) {
    encoder->err = &errors->pub;
    encoder->image_width = cinfo->output_width;
    encoder->image_height = cinfo->output_height;
    encoder->input_components = 4;
    encoder->in_color_space = kPixelWordColourSpace;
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

// Decodes `path` at full size row by row into one reused buffer, handing each row to `encoder`
// if there is one. False when libjpeg cannot decode the file.
bool BareDecode(const std::string& path, jpeg_compress_struct* encoder) {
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
  bool ok = BareStart(&cinfo, &errors, file);
  if (ok) {
    // Placed as the program places its rows, so that the baseline is the faster of the two.
    JpegRow row(int(cinfo.output_width));
    ok = BareRows(&cinfo, &errors, reinterpret_cast<JSAMPLE*>(row.Words()), encoder);
  }
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

bool BareCompressTo(jpeg_compress_struct* encoder, BareError* errors, unsigned char** bytes, unsigned long* size) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_compress(encoder);
  jpeg_mem_dest(encoder, bytes, size);
  return true;
}

// The plain loop: a full-size decode into one reused row buffer, nothing else.
void Decode(const std::string& path) {
  if (!BareDecode(path, nullptr)) std::fprintf(stderr, "cannot decode %s\n", path.c_str());
}

// The plain loop: decode and re-encode at quality 90 in memory; the encoded bytes.
std::vector<uint8_t> Transcode(const std::string& path) {
  jpeg_compress_struct encoder{};
  BareError errors{};
  encoder.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = BareErrorExit;
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  const bool ok = BareCompressTo(&encoder, &errors, &bytes, &size) && BareDecode(path, &encoder);
  jpeg_destroy_compress(&encoder);
  std::vector<uint8_t> encoded;
  if (ok) encoded.assign(bytes, bytes + size);
  std::free(bytes);
  if (!ok) std::fprintf(stderr, "cannot transcode %s\n", path.c_str());
  return encoded;
}

double Megapixels(const std::string& path, int64_t* bufferBytes = nullptr) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path);
  if (bufferBytes) *bufferBytes = jpeg.BufferBytes();
  return double(jpeg.Width()) * jpeg.Height() / 1e6;
}

// Makes `path` a new, empty directory (each measured run writes into one).
void EmptyDirectory(const std::string& path) {
  QDir dir(TextFromPath(path));
  dir.removeRecursively();
  dir.mkpath(".");
}

// 37 x 27 = 999 pixels: a colour gradient with a finer pattern over it.
void WriteTarget(const std::string& path) {
  const int width = 37, height = 27;
  TBitmap target(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int detail = ((x * 7 + y * 13) % 5) * 12;
      target.ScanLine(y)[x] = PixelWord(std::min(255, x * 255 / (width - 1) / 2 + 60 + detail),
                                        std::min(255, y * 255 / (height - 1) / 2 + 40 + detail / 2),
                                        std::min(255, 200 - x * 3 + detail));
    }
  // 24-bit bottom-up BMP.
  const int rowBytes = (width * 3 + 3) / 4 * 4;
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
      uint8_t* p = &data[54 + size_t(height - 1 - y) * rowBytes + 3 * x];
      p[0] = uint8_t(w);
      p[1] = uint8_t(w >> 8);
      p[2] = uint8_t(w >> 16);
    }
  QFile file(TextFromPath(path));
  if (!file.open(QIODevice::WriteOnly) || file.write(reinterpret_cast<const char*>(data.data()), qint64(data.size())) != qint64(data.size()))
    throw EFCreateError("cannot write " + path);
}

// A run's search over `catalogue` with the bitmap `target`, loaded as a run loads it: Search()
// then gives the run's picks.
TileAssignment SearchOver(const TilePictures& catalogue, const std::string& target) {
  TileAssignment search;
  search.First = catalogue.cbegin();
  search.Last = catalogue.cend();
  search.TargetBitmap.LoadFromFile(target);
  search.TargetWidth = search.TargetBitmap.Width();
  search.TargetHeight = search.TargetBitmap.Height();
  return search;
}

}  // namespace

int Speed(int argc, char** argv, const std::string& corpus, int workers, int repeats) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName("Varnelle");
  const int cores = DefaultWorkerCount();
  if (workers <= 0) workers = cores;

  TilePictures catalogue;
  ScanBaseDirectory(corpus, catalogue);
  std::vector<std::string> paths;
  double megapixels = 0;
  int64_t largestBuffer = 0;  // the largest whole-picture decode buffer of one file
  for (const TilePicture& tile : catalogue) {
    paths.push_back(tile.FileName);
    int64_t buffer = 0;
    megapixels += Megapixels(tile.FileName, &buffer);
    largestBuffer = std::max(largestBuffer, buffer);
  }
  std::printf("corpus\t%zu files\t%.0f megapixels\t%d cores\t%d workers\tlargest buffer %.0f MB\n", paths.size(),
              megapixels, cores, workers, double(largestBuffer) / 1e6);
  std::printf("name\tseconds\tMP/s\tpeak MB\tratio\n");

  // The signature reader exactly as the window runs it.
  TForm1 form;
  TForm2 dialog(&form);
  Form1 = &form;
  Form2 = &dialog;
  auto signatures = [&](int workers) {
    form.SignatureWorkers = workers;
    form.MeasureBaseDirectory(corpus);
  };
  const std::vector<Figure> reading = MeasureRounds(
      repeats, {{"decode-1", megapixels, [&] { for (const std::string& p : paths) Decode(p); }},
                {"decode-all", megapixels, [&] { OnThreads(cores, paths.size(), [&](size_t i) { Decode(paths[i]); }); }},
                {"signatures-1", megapixels, [&] { signatures(1); }},
                {"signatures", megapixels, [&] { signatures(workers); }}});
  const Figure &decode1 = reading[0], &decodeAll = reading[1];
  Print(decode1, nullptr);
  Print(decodeAll, &decode1);
  Print(reading[2], &decode1);
  Print(reading[3], &decodeAll);
  if (form.TilePictures.size() != paths.size()) {
    std::printf("error\tthe corpus did not measure whole\n");
    return 1;
  }

  // The picks of one run over a 999-pixel target.
  QTemporaryDir work;
  const std::string target = PathFromText(work.filePath("target.bmp"));
  WriteTarget(target);
  const TileAssignment search = SearchOver(form.TilePictures, target);
  std::vector<ptrdiff_t> picks;
  const Figure searching = Measure("search", 0, [&] { picks = search.Search(); });
  const std::set<ptrdiff_t> distinctSet(picks.begin(), picks.end());
  const std::vector<ptrdiff_t> distinct(distinctSet.begin(), distinctSet.end());
  double pickMegapixels = 0;
  for (ptrdiff_t p : distinct) pickMegapixels += Megapixels(form.TilePictures[size_t(p)].FileName);
  std::printf("run\t%zu tiles\t%zu distinct picks\t%.0f megapixels\tsearch %.3f s\n", picks.size(), distinct.size(),
              pickMegapixels, searching.seconds);

  const auto transcodeAll = [&] {
    std::vector<std::vector<uint8_t>> encoded(distinct.size());
    OnThreads(cores, distinct.size(),
              [&](size_t i) { encoded[i] = Transcode(form.TilePictures[size_t(distinct[i])].FileName); });
    return encoded;
  };
  // The honest limit of a run: the picks transcoded on every core, then the run's files written
  // as the run writes them (a temporary file renamed over the name) into a new directory.
  std::vector<size_t> slot(picks.size());
  for (size_t t = 0; t < picks.size(); ++t)
    slot[t] = size_t(std::lower_bound(distinct.begin(), distinct.end(), picks[t]) - distinct.begin());
  const std::string bareTiles = PathFromText(work.filePath("bare-tiles"));
  const auto transcodeWriteAll = [&] {
    const std::vector<std::vector<uint8_t>> encoded = transcodeAll();
    OnThreads(cores, picks.size(),
              [&](size_t t) { WriteFileReplacing(TileFileName(bareTiles, int32_t(t + 1)), encoded[slot[t]]); });
  };

  // A whole run exactly as START runs it, preview included.
  TBitmap thumbnail;
  thumbnail.LoadFromFile(target);
  form.Image1->SetPicture(std::move(thumbnail));
  form.TargetFileName = target;
  form.EditBaseDir->setText(TextFromPath(corpus));
  const std::string tiles = PathFromText(work.filePath("tiles"));
  form.EditOutputDir->setText(TextFromPath(tiles));
  form.RunWorkers = workers;
  const auto run = [&] {
    Guarded([&] { form.ButtonStartClick(); });
    // The window's own event loop serves the run's calls until START is enabled again.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (!form.RunGoingOn()) loop.quit();
    });
    poll.start(1);  // the measure must not wait for the poll
    if (form.RunGoingOn()) loop.exec();
  };

  ResetLongestUiThreadCall();
  const std::vector<Figure> running = MeasureRounds(
      repeats,
      {{"transcode-1", pickMegapixels, [&] { for (ptrdiff_t p : distinct) Transcode(form.TilePictures[size_t(p)].FileName); }},
       {"transcode-all", pickMegapixels, [&] { transcodeAll(); }},
       {"transcode-write-all", pickMegapixels, transcodeWriteAll, [&] { EmptyDirectory(bareTiles); }},
       {"run", pickMegapixels, run, [&] { EmptyDirectory(tiles); }}});
  Print(running[0], nullptr);
  Print(running[1], &running[0]);
  Print(running[2], &running[0]);
  // What the UI thread spends drawing the whole preview at once (as after a window was covered).
  form.show();
  QElapsedTimer painting;
  painting.start();
  form.Image2->repaint();
  const double paintMs = double(painting.nsecsElapsed()) / 1e6;
  const bool ok = form.AssignWorker && !form.AssignWorker->FatalException() &&
                  QDir(TextFromPath(tiles)).entryList(QDir::Files).size() == qsizetype(picks.size());
  Print(running[3], &running[2],
        "\tlongest UI call " + QString::number(LongestUiThreadCall(), 'f', 1).toStdString() + " ms\t" +
            std::to_string(form.AssignWorker ? form.AssignWorker->Transcoded : 0) + " transcodes\tpreview " +
            std::to_string(form.Image2->Picture().Image().sizeInBytes() / 1024) + " KiB at scale " +
            QString::number(form.Image2->devicePixelRatioF()).toStdString() + ", painted whole in " +
            QString::number(paintMs, 'f', 1).toStdString() + " ms");
  form.AssignWorker.reset();
  Form1 = nullptr;
  Form2 = nullptr;
  if (!ok) {
    std::printf("error\tthe run did not write every tile\n");
    return 1;
  }
  return 0;
}

int Scale(int entries) {
  QTemporaryDir work;
  const std::string base = PathFromText(work.filePath("base"));
  QDir().mkpath(TextFromPath(base));
  for (int i = 0; i < entries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%07d.jpg", i);
    QFile file(TextFromPath(base) + "/" + name);  // empty files: the scan reads names only
    if (!file.open(QIODevice::WriteOnly)) {
      std::printf("error\tcannot make %s\n", name);
      return 1;
    }
  }
  std::printf("scale\t%d entries\nname\tseconds\tpeak MB\n", entries);
  auto print = [](const Figure& f) { std::printf("%s\t%.3f\t%.0f\n", f.name.c_str(), f.seconds, f.peakMb); };

  TilePictures catalogue;
  print(Measure("scan", 0, [&] { ScanBaseDirectory(base, catalogue); }));
  if (int(catalogue.size()) != entries) {
    std::printf("error\tthe scan found %zu entries\n", catalogue.size());
    return 1;
  }
  // Signatures spread over the colour space, as a real collection's would be.
  uint32_t seed = 12345;
  for (TilePicture& tile : catalogue) {
    seed = seed * 1103515245 + 12345;
    const uint32_t word = seed >> 8;
    ChannelSums sums;
    sums.Add(&word, 1);
    SetSignature(tile, sums);
  }
  TilePictures copy;
  print(Measure("catalogue copy", 0, [&] { copy = catalogue; }));  // what START takes

  const std::string target = PathFromText(work.filePath("target.bmp"));
  WriteTarget(target);
  const TileAssignment search = SearchOver(copy, target);
  std::vector<ptrdiff_t> picks;
  print(Measure("search 999", 0, [&] { picks = search.Search(); }));
  return picks.size() == 999 ? 0 : 1;
}
