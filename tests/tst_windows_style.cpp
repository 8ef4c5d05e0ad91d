// Windows only: the main window takes the style Qt chooses for the system it runs on: Windows 11's
// own (windows11) on Windows 11, the themed Win32 controls (windowsvista) before it, both from the
// modernwindows plug-in shipped beside the program. Without it, Qt falls back to its plain windows
// style, and a Windows 11 user would get a look from the last century and no word of it. scripts/check-windows.sh runs this under Wine told to be
// Windows 10, then Windows 11, and keeps a screenshot of each.
#include <QApplication>
#include <QOperatingSystemVersion>
#include <QStyle>
#include <QtTest>

#include "main_form.h"
#include "progress_dialog.h"

class TestWindowsStyle : public QObject {
  Q_OBJECT
 private slots:
  void mainWindowTakesTheSystemsStyle();
};

void TestWindowsStyle::mainWindowTakesTheSystemsStyle() {
  const bool windows11 = QOperatingSystemVersion::current() >= QOperatingSystemVersion::Windows11;
  // The system Wine was told to be, when it was: so that the two runs cannot see the same system.
  const QByteArray told = qgetenv("VARNELLE_WINDOWS_VERSION");
  if (!told.isEmpty()) QCOMPARE(QByteArray(windows11 ? "11" : "10"), told);

  Form1 = new TForm1;
  Form2 = new TForm2(Form1);
  Form1->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form1));
  QCOMPARE(QApplication::style()->name(), QString(windows11 ? "windows11" : "windowsvista"));
  QCOMPARE(Form1->style(), QApplication::style());
  QCOMPARE(Form2->style(), QApplication::style());
  const QString screenshot = qEnvironmentVariable("VARNELLE_STYLE_SCREENSHOT");
  if (!screenshot.isEmpty()) QVERIFY(Form1->grab().save(screenshot));
  delete Form1;
  Form1 = nullptr;
  Form2 = nullptr;
}

QTEST_MAIN(TestWindowsStyle)
#include "tst_windows_style.moc"
