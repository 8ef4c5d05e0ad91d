// Varnelle's entry point: the application object, the main window, then the progress dialog,
// and the event loop until the main window is closed.
#include <QApplication>

#include "app_icon.h"
#include "error_box.h"
#include "main_form.h"
#include "platform/system/process.h"
#include "progress_dialog.h"

int main(int, char** argv) {
  SetUpProcess();
  // The program reads no command line: Qt gets the program name alone.
  int argc = 1;
  char* arguments[] = {argv[0], nullptr};
  QApplication application(argc, arguments);
  QApplication::setApplicationName("Varnelle");
  // Ties the windows to the desktop entry and its icon (X11 and Wayland alike).
  QGuiApplication::setDesktopFileName("org.varnelle.Varnelle");
  QApplication::setWindowIcon(ApplicationIcon());

  Guarded([] {
    Form1 = new TForm1;
    Form2 = new TForm2(Form1);
    Form1->show();
    QApplication::exec();
  });

  delete Form1;  // the dialog goes with it
  Form1 = nullptr;
  Form2 = nullptr;
  return 0;
}
