// varnelle-mosaic: from a photo to the finished mosaic, beside the window.
//
//   varnelle-mosaic target PHOTO TARGET.bmp [--tiles N]
//   varnelle-mosaic assemble TARGET.bmp TILE_DIR MOSAIC.jpg [--cell PIXELS]
//
// Its result goes to standard output, a message naming the file and the reason to standard
// error; the status is 0 only when the whole job was done (1 when it failed, 2 for a command line
// it does not understand).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "mosaic/mosaic_assembler.h"
#include "mosaic/target_maker.h"
#include "platform/exceptions.h"
#include "platform/system/console.h"
#include "platform/system/path.h"
#include "platform/system/process.h"
#include "tiles/tile_name.h"

namespace {

constexpr const char* kUsage =
    "usage: varnelle-mosaic target PHOTO TARGET.bmp [--tiles N]\n"
    "       varnelle-mosaic assemble TARGET.bmp TILE_DIR MOSAIC.jpg [--cell PIXELS]\n"
    "       varnelle-mosaic --help | --version\n";

int Misused(const QString& why) {
  WriteError("varnelle-mosaic: " + why.toStdString() + "\n" + kUsage);
  return 2;
}

int Failed(std::string message) {
  // The platform's file messages end in a space, which a line of a terminal does without.
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n')) message.pop_back();
  WriteError("varnelle-mosaic: " + message + "\n");
  return 1;
}

// Whether the file name `path` ends in one of `extensions` (".bmp"), in any letter case.
bool EndsIn(const std::string& path, std::initializer_list<const char*> extensions) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::any_of(extensions.begin(), extensions.end(), [&lower](const char* extension) {
    const std::string e = extension;
    return lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0 &&
           lower[lower.size() - e.size() - 1] != '/' && lower[lower.size() - e.size() - 1] != kPathSeparator;
  });
}

// The command line for the parser, and the arguments as the system gave them. An argument that
// Qt's text would not carry back to the same bytes (on POSIX a name need not be UTF-8: a Latin-1
// name from an old camera or a zip file) goes to the parser as a stand-in, a character of
// Unicode's private use with its place, and comes back as its own bytes.
class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& raw) {
    list_ << "varnelle-mosaic";
    for (size_t i = 0; i < raw.size(); ++i) {
      QString text = TextFromPath(raw[i]);
      if (PathFromText(text) != raw[i]) {
        text = QString(raw[i].rfind('-', 0) == 0 ? "-" : "") + QChar(0xE000) + QString::number(i);
        standIns_[text] = raw[i];
      }
      list_ << text;
    }
  }
  const QStringList& List() const { return list_; }
  std::string File(const QString& text) const {
    const auto found = standIns_.find(text);
    return found != standIns_.end() ? found->second : PathFromText(text);
  }

 private:
  QStringList list_;
  std::map<QString, std::string> standIns_;
};

// A whole number from an option; false when it is none.
bool Number(const QString& text, int* value) {
  bool ok = false;
  *value = text.toInt(&ok);
  return ok;
}

int Target(const std::string& photo, const std::string& target, int tiles) {
  const TargetSize size = MakeTarget(photo, target, tiles);
  const long long count = static_cast<long long>(size.Width) * size.Height;
  WriteOutput(target + ": " + std::to_string(size.Width) + " x " + std::to_string(size.Height) + " pixels, " +
              std::to_string(count) + " tiles" + (count > kMaxTiles ? " (a run writes the first 999)" : "") + "\n");
  return 0;
}

int Assemble(const std::string& target, const std::string& tiles, const std::string& mosaic, int cell) {
  const MosaicLayout layout = AssembleMosaic(target, tiles, mosaic, cell);
  const long long cells = static_cast<long long>(layout.Columns) * layout.Rows;
  std::string said = mosaic + ": " + std::to_string(layout.Width()) + " x " + std::to_string(layout.Height()) +
                     " pixels, " + std::to_string(layout.Columns) + " x " + std::to_string(layout.Rows) + " cells of " +
                     std::to_string(layout.Cell) + " pixels, " + std::to_string(layout.Tiles) + " tiles";
  if (cells == layout.Tiles + 1) said += ", 1 cell in its target pixel's colour";
  if (cells > layout.Tiles + 1)
    said += ", " + std::to_string(cells - layout.Tiles) + " cells in their target pixel's colour";
  WriteOutput(said + "\n");
  return 0;
}

int Run(int argc, char** argv) {
  // Qt reads nothing of the command line: the paths are taken as the system gives them.
  char name[] = "varnelle-mosaic";
  int qtArgc = 1;
  char* qtArgv[] = {name, nullptr};
  QCoreApplication application(qtArgc, qtArgv);
  QCoreApplication::setApplicationName("varnelle-mosaic");
  QCoreApplication::setApplicationVersion(VARNELLE_VERSION);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Makes a photomosaic's target from a photo, and puts a run's tiles together into the mosaic.\n\n"
      "target: PHOTO (JPEG, PNG, ...) upright, reduced to at most N pixels in its own shape, each\n"
      "pixel the mean of the photo's pixels it covers, written as the Windows bitmap TARGET.bmp.\n"
      "assemble: the tiles tile0001.jpg ... of TILE_DIR made for TARGET.bmp (one for each of its\n"
      "pixels, at most 999; no other file is read), each upright, scaled to cover its square cell\n"
      "and cut to the middle, as the JPEG file MOSAIC.jpg; cells past the 999th tile take their\n"
      "target pixel's colour.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument("command", "target or assemble, then its files");
  const QCommandLineOption tilesOption("tiles", "target: at most N pixels, one tile each (default 999).", "N", "999");
  const QCommandLineOption cellOption(
      "cell", QString("assemble: cells of PIXELS x PIXELS (default %1).").arg(kDefaultMosaicCell), "PIXELS",
      QString::number(kDefaultMosaicCell));
  parser.addOption(tilesOption);
  parser.addOption(cellOption);

  const Arguments arguments(CommandLineArguments(argc, argv));
  if (!parser.parse(arguments.List())) return Misused(parser.errorText());
  if (parser.isSet("help")) {
    WriteOutput(parser.helpText().toStdString());
    return 0;
  }
  if (parser.isSet("version")) {
    WriteOutput(std::string("varnelle-mosaic ") + VARNELLE_VERSION + "\n");
    return 0;
  }
  // The files as the system named them.
  std::vector<std::string> files;
  for (const QString& file : parser.positionalArguments()) files.push_back(arguments.File(file));
  if (files.empty()) return Misused("no command");
  const std::string command = files.front();
  files.erase(files.begin());
  if (command == "target") {
    int tiles = 0;
    if (files.size() != 2) return Misused("target takes a photo and the target bitmap to write");
    if (parser.isSet(cellOption)) return Misused("--cell is an option of assemble");
    if (!Number(parser.value(tilesOption), &tiles) || tiles < 1 || tiles > kMaxTargetPixels)
      return Misused(QString("--tiles takes a number from 1 to %1").arg(kMaxTargetPixels));
    if (!EndsIn(files[1], {".bmp"}))
      return Misused("the target is written as a Windows bitmap: its name ends in .bmp");
    return Target(files[0], files[1], tiles);
  }
  if (command == "assemble") {
    int cell = 0;
    if (files.size() != 3) return Misused("assemble takes the target bitmap, the tile folder and the mosaic to write");
    if (parser.isSet(tilesOption)) return Misused("--tiles is an option of target");
    if (!Number(parser.value(cellOption), &cell) || !CellInRange(cell))
      return Misused(QString("--cell takes a number from %1 to %2").arg(kMinCell).arg(kMaxJpegSide));
    if (!EndsIn(files[2], {".jpg", ".jpeg"}))
      return Misused("the mosaic is written as a JPEG file: its name ends in .jpg or .jpeg");
    return Assemble(files[0], files[1], files[2], cell);
  }
  return Misused("no command " + TextFromPath(command));
}

}  // namespace

int main(int argc, char** argv) {
  SetUpProcess();
  try {
    return Run(argc, argv);
  } catch (...) {
    // Every failure, whatever it is (out of memory, no thread to be had), is a message and status 1.
    return Failed(ErrorText(std::current_exception()));
  }
}
