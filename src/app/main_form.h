// The main window: the three inputs of a mosaic run, the catalogue, and the four commands.
#pragma once

#include <QWidget>
#include <string>

#include "catalogue_scan.h"
#include "ui_main_form.h"

class QFileDialog;

class TForm1 : public QWidget, public Ui::TForm1 {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QFileDialog* OpenDialog1;  // kept, so it offers the last chosen file again

  ::TilePictures TilePictures;  // the catalogue
  std::string TargetFileName;

  // The commands. Each may raise; the buttons run them through Guarded.
  void Button1Click();
  void SpeedButton2Click();
  void SpeedButton1Click();
  void UpdateStartButton();
};

extern TForm1* Form1;
