// Varnelle's entry point: the application object, the main window, then the progress dialog,
// and the event loop until the main window is closed.
#include <QApplication>
#include <QIcon>
#include <csignal>

#include "error_box.h"
#include "main_form.h"
#include "progress_dialog.h"

int main(int, char** argv) {
  // A write past the user's file size limit must fail as an error the run reports (EFBIG), not
  // kill the program with a temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // The program reads no command line: Qt gets the program name alone.
  int argc = 1;
  char* arguments[] = {argv[0], nullptr};
  QApplication application(argc, arguments);
  QApplication::setApplicationName("Varnelle");
  QApplication::setWindowIcon(QIcon(":/MAINICON"));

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
