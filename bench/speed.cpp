#include "speed.h"

#include "bench_support.h"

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
#include <jpeglib.h>

#include <csetjmp>

#include "error_box.h"
#include "main_form.h"
#include "platform/bmp_reader.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/jpeg_pixel_words.h"
#include "platform/system/input_file.h"
#include "platform/system/path.h"
#include "platform/system/process.h"
#include "platform/wait_meter.h"
#include "progress_dialog.h"
#include "run/tile_assignment.h"
#include "tiles/tile_name.h"

namespace {

using namespace bench;

// What the workers waited for in a phase's fastest round, counted by the meter handed to them
// (Meter()), the phase timed by itself.
class WaitRecord {
 public:
  WaitMeter* Meter() { return &meter_; }
  template <class Work>
  void Measure(Work&& work) {
    meter_.Reset();
    const auto start = Clock::now();
    work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds < fastest_) {
      fastest_ = seconds;
      waits_ = meter_.Totals();
    }
  }
  // "waited: memory 0.12 s, UI thread 0.01 s, work 0.30 s, file system 0.05 s"
  std::string Text() const {
    char text[160];
    std::snprintf(text, sizeof text, "\twaited: memory %.2f s, UI thread %.2f s, work %.2f s, file system %.2f s",
                  waits_.Seconds[int(Wait::Memory)], waits_.Seconds[int(Wait::UiThread)], waits_.Seconds[int(Wait::Work)],
                  waits_.Seconds[int(Wait::FileSystem)]);
    return text;
  }

 private:
  WaitMeter meter_;
  double fastest_ = 1e300;
  Waits waits_;
};

// A run's search over `catalogue` with the bitmap `target`, loaded as a run loads it: Search()
// then gives the run's picks.
TileAssignment SearchOver(const TilePictures& catalogue, const std::string& target) {
  TileAssignment search;
  search.First = catalogue.cbegin();
  search.Last = catalogue.cend();
  search.TargetBitmap = ReadBmpFile(target);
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
  std::printf("corpus\t%zu files\t%.0f megapixels\t%d cores usable (of %u)\t%d workers\tlargest buffer %.0f MB of a budget of %.0f MB\n",
              paths.size(), megapixels, cores, std::thread::hardware_concurrency(), workers, double(largestBuffer) / 1e6,
              double(JpegBufferBudget()) / 1e6);
  std::printf("name\tseconds\tMP/s\tpeak MB\tratio\n");

  // The signature reader exactly as the window runs it.
  TForm1 form;
  TForm2 dialog(&form);
  Form1 = &form;
  Form2 = &dialog;
  WaitRecord signatureWaits, runWaits;
  auto signatures = [&](int workers, WaitMeter* meter = nullptr) {
    form.SignatureWorkers = workers;
    form.Meter = meter;
    form.MeasureBaseDirectory(corpus);
    form.Meter = nullptr;
  };
  const std::vector<Figure> reading = MeasureRounds(
      repeats,
      {{"decode-1", megapixels,
        [&] {
          for (const std::string& p : paths) Decode(p);
        }},
       {"decode-all", megapixels, [&] { OnThreads(cores, paths.size(), [&](size_t i) { Decode(paths[i]); }); }},
       {"signatures-1", megapixels, [&] { signatures(1); }},
       {"signatures", megapixels,
        [&] { signatureWaits.Measure([&] { signatures(workers, signatureWaits.Meter()); }); }}});
  const Figure &decode1 = reading[0], &decodeAll = reading[1];
  Print(decode1, nullptr);
  Print(decodeAll, &decode1);
  Print(reading[2], &decode1);
  Print(reading[3], &decodeAll, signatureWaits.Text());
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
  thumbnail = ReadBmpFile(target);
  form.Image1->SetPicture(std::move(thumbnail));
  form.TargetFileName = target;
  form.EditBaseDir->setText(TextFromPath(corpus));
  const std::string tiles = PathFromText(work.filePath("tiles"));
  form.EditOutputDir->setText(TextFromPath(tiles));
  form.RunWorkers = workers;
  const auto run = [&] {
    form.Meter = runWaits.Meter();
    Guarded([&] { form.ButtonStartClick(); });
    form.Meter = nullptr;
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
       {"run", pickMegapixels, [&] { runWaits.Measure(run); }, [&] { EmptyDirectory(tiles); }}});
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
            QString::number(paintMs, 'f', 1).toStdString() + " ms" + runWaits.Text());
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
