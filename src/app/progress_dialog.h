// The progress dialog shown while the base pictures are measured.
#pragma once

#include <QDialog>

#include "ui_progress_dialog.h"

class TForm2 : public QDialog, public Ui::TForm2 {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);

 protected:
  // Escape does nothing here: only the reader's close or the frame's close ends the display.
  void keyPressEvent(QKeyEvent* event) override;
};

extern TForm2* Form2;
