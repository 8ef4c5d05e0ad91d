#include "main_form.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <memory>

#include "accessible_roles.h"
#include "directory_chooser.h"
#include "error_box.h"
#include "platform/bmp_reader.h"
#include "platform/system/path.h"
#include "progress_dialog.h"
#include "readbase_thread.h"

TForm1* Form1 = nullptr;

namespace {

// The folder glyph: a strip of the normal image and its greyed twin on a purple background,
// which is drawn transparent. Its pixels are drawn as blocks at any scale.
QIcon FolderGlyph() {
  const QImage strip(":/folder.bmp");
  const QColor background(128, 0, 128);
  auto part = [&](int index) {
    QImage glyph = strip.copy(index * 16, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < glyph.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(glyph.scanLine(y));
      for (int x = 0; x < glyph.width(); ++x)
        if ((row[x] & RGB_MASK) == (background.rgb() & RGB_MASK)) row[x] = qRgba(0, 0, 0, 0);
    }
    return glyph;
  };
  return QIcon(new PixelGlyphEngine(part(0), part(1)));
}

// While the UI thread waits for a worker, the windows repaint themselves from what they hold:
// no stale picture of a closed dialog, no blank window. Nothing else runs: no input is taken.
void RepaintWindows() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) window->repaint();
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  InstallAccessibleRoles();
  setupUi(this);
  // A fixed-size dialog frame: title bar with a close box, no minimise or maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(size());
  // Labels size themselves to their caption.
  Label1->adjustSize();
  Label2->adjustSize();
  const QIcon glyph = FolderGlyph();
  SpeedButton1->setIcon(glyph);
  SpeedButton2->setIcon(glyph);
  // On a screen of another scale the preview is drawn anew from its cells, and the cells still
  // to come are made for that scale.
  Image2->SetRedraw([this](const TBitmap& preview, double ratio) {
    if (AssignWorker) AssignWorker->PreviewScale = ratio;
    return RescalePreview(preview, ratio);
  });

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName("OpenDialog1");
  OpenDialog1->setFileMode(QFileDialog::AnyFile);  // neither the file nor its directory must exist
#ifndef Q_OS_WIN
  // Qt's own dialog on the Linux desktops, the same under every one of them; Windows users get
  // the system's dialog, with its places and network locations.
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
#endif

  connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
  connect(SpeedButton2, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton2Click(); }); });
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(); }); });
  connect(ButtonStart, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonStartClick(); }); });
  // The name field's completion list would outlive the dialog on a real screen and swallow the
  // next click: it goes with the dialog.
  connect(OpenDialog1, &QDialog::finished, this, [this] {
    for (QCompleter* completer : OpenDialog1->findChildren<QCompleter*>())
      if (completer->popup()) completer->popup()->hide();
  });
}

// The worker goes first, while the controls its calls reach still exist.
TForm1::~TForm1() { StopRun(); }

void TForm1::StopRun() {
  if (!AssignWorker) return;
  AssignWorker->Terminate();
  AssignWorker->WaitFor(RepaintWindows);
  AssignWorker.reset();
}

void TForm1::closeEvent(QCloseEvent* event) {
  StopRun();
  event->accept();
}

bool TForm1::RunGoingOn() const { return AssignWorker && !AssignWorker->Finished() && !AssignWorker->StartEnabled(); }

void TForm1::Button1Click() {
  if (OpenDialog1->exec() == QDialog::Accepted) {
    const std::string path = PathFromText(QDir::toNativeSeparators(OpenDialog1->selectedFiles().value(0)));
    // Loaded aside first: a file that fails leaves the thumbnail and the path as they were. Its
    // error box names it, as every box names the file at fault.
    TBitmap picture;
    try {
      picture = ReadBmpFile(path);
    } catch (...) {
      RethrowNamingFile(path);
    }
    Image1->SetPicture(std::move(picture));
    TargetFileName = path;
  }
  UpdateStartButton();
}

void TForm1::SpeedButton2Click() {
  std::string directory;
  if (SelectDirectory(this, directory)) EditOutputDir->setText(TextFromPath(directory));
  UpdateStartButton();
}

void TForm1::SpeedButton1Click() {
  std::string directory;
  if (!SelectDirectory(this, directory)) {
    UpdateStartButton();
    return;
  }
  EditBaseDir->setText(TextFromPath(directory));
  MeasureBaseDirectory(directory);
  UpdateStartButton();
}

void TForm1::MeasureBaseDirectory(const std::string& directory) {
  ScanBaseDirectory(directory, TilePictures);

  // A reader that cannot start measures nothing: no signature that was never computed may reach
  // a run, so the catalogue goes empty, and the box says why.
  std::unique_ptr<BaseColor> reader;
  try {
    reader = std::make_unique<BaseColor>(true);
  } catch (...) {
    std::string text = ErrorText(std::current_exception());
    if (!TilePictures.empty()) text += "\n\n" + MeasuringStoppedAt(0, TilePictures.size());
    TilePictures.clear();
    ShowErrorBox(text);
    return;
  }
  reader->Current = TilePictures.begin();
  reader->Count = static_cast<int32_t>(TilePictures.size());
  reader->Workers = SignatureWorkers;
  reader->Meter = Meter;
  reader->Start();
  Form2->exec();
  reader->WaitFor(RepaintWindows);  // the user may have closed the dialog early

  // A signature that was never computed must not reach a run: the failing entry and those the
  // reader did not reach leave the catalogue, and the error is shown with the picture's path and
  // how far the measuring got.
  if (const std::exception_ptr error = reader->FatalException()) {
    const size_t failed = static_cast<size_t>(reader->Index);
    reader.reset();
    std::string text = ErrorText(error);
    if (failed < TilePictures.size()) {
      // Out of memory, or no thread to be had, is not the picture's fault: it is not named.
      if (IsFileFault(error)) text = TilePictures[failed].FileName + ": " + text;
      text += "\n\n" + MeasuringStoppedAt(failed, TilePictures.size());
      TilePictures.erase(TilePictures.begin() + static_cast<std::ptrdiff_t>(failed), TilePictures.end());
    }
    ShowErrorBox(text);
  }
}

void TForm1::ButtonStartClick() {
  if (RunGoingOn()) return;  // one run at a time
  if (TilePictures.empty()) throw Exception("The base picture directory holds no JPEG pictures.");
  if (EditOutputDir->text().isEmpty()) throw Exception("Choose an output directory.");

  // The preview: 16 x 16 units for every target pixel, a new white surface at the screen's pixels.
  const TBitmap& target = Image1->Picture();
  const double scale = Image2->devicePixelRatioF();
  Image2->SetBackground(Qt::white);  // the preview stays empty until the first START
  Image2->resize(16 * target.Width(), 16 * target.Height());
  Image2->SetPicture(PreviewSurface(target.Width(), target.Height(), scale));

  AssignWorker.reset();  // the previous run's worker has finished
  AssignWorker = std::make_unique<TileAssign>(true);
  AssignWorker->TargetFileName = TargetFileName;
  AssignWorker->Catalogue = TilePictures;
  AssignWorker->First = AssignWorker->Catalogue.cbegin();
  AssignWorker->Last = AssignWorker->Catalogue.cend();
  AssignWorker->OutputDir = PathFromText(EditOutputDir->text());
  AssignWorker->Workers = RunWorkers;
  AssignWorker->Meter = Meter;
  AssignWorker->PreviewScale = scale;
  AssignWorker->Start();
  ButtonStart->setEnabled(false);
}

void TForm1::UpdateStartButton() {
  ButtonStart->setEnabled(!EditOutputDir->text().isEmpty() && !EditBaseDir->text().isEmpty() &&
                          !TargetFileName.empty() && !RunGoingOn());
}

std::string MeasuringStoppedAt(size_t measured, size_t listed) {
  std::string text =
      "The measuring stopped at picture " + std::to_string(measured + 1) + " of " + std::to_string(listed) + ": ";
  if (measured == 0) return text + "no picture before it was measured.";
  if (measured == 1) return text + "the picture before it was measured, and START uses it.";
  return text + "the " + std::to_string(measured) + " pictures before it were measured, and START uses them.";
}
