// The main window: the three inputs of a mosaic run, the catalogue, and the four commands.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "catalogue/catalogue_scan.h"
#include "catalogue/signature_pool.h"
#include "tilemaker_thread.h"
#include "ui_main_form.h"

class QFileDialog;

class TForm1 : public QWidget, public Ui::TForm1 {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QFileDialog* OpenDialog1;  // kept, so it offers the last chosen file again

  ::TilePictures TilePictures;  // the catalogue
  // The most recent run's worker; a finished one is released at the next START or on closing.
  std::unique_ptr<TileAssign> AssignWorker;
  std::string TargetFileName;
  int SignatureWorkers = DefaultWorkerCount();  // pictures the signature reader decodes at once
  int RunWorkers = DefaultWorkerCount();        // picks a run transcodes at once
  WaitMeter* Meter = nullptr;  // what counts the workers' waits, where they are measured (varnelle-bench)

  // The commands. Each may raise; the buttons run them through Guarded.
  void Button1Click();
  void SpeedButton2Click();
  void SpeedButton1Click();
  void ButtonStartClick();
  void UpdateStartButton();

  // The base directory command after the chooser: the scan, the signature reader under the
  // modal progress dialog, and the error of a picture that could not be decoded.
  void MeasureBaseDirectory(const std::string& directory);

  // True from START until the run's EnableStart, or until the worker ended by an error.
  bool RunGoingOn() const;

 protected:
  // Closing during a run asks it to stop after the tile it is writing, and waits for it.
  void closeEvent(QCloseEvent* event) override;

 private:
  void StopRun();
};

extern TForm1* Form1;

// The error box's words on how far the measuring got: `measured` pictures of the `listed` ones
// had their signatures when the next could not be read.
std::string MeasuringStoppedAt(size_t measured, size_t listed);
