// The guard around every handler: the standard error box for an Exception, nothing for EAbort,
// an empty box for anything else.
#include <QLabel>
#include <QTextDocument>
#include <QtTest>
#include <new>

#include "error_box.h"
#include "modal_driver.h"

class TestErrorBox : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QApplication::setApplicationName("Varnelle"); }
  void shows_data();
  void shows();
  void abortShowsNothing();
  void boxLooksLikeTheStandardOne();
  void markupInAMessageIsShownAsWritten();
};

void TestErrorBox::shows_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("text");
  QTest::newRow("Exception") << 0 << QString::fromUtf8("ストリームからの読み込みエラー");
  QTest::newRow("std::bad_alloc, no Exception") << 1 << QString();
  QTest::newRow("not even std::exception") << 2 << QString();
}

void TestErrorBox::shows() {
  QFETCH(int, kind);
  QFETCH(QString, text);
  QString shown = "not shown";
  ModalDriver driver;
  driver.Then(AcceptErrorBox(&shown));
  Guarded([kind] {
    if (kind == 0) throw EReadError(platform_text::kReadError);
    if (kind == 1) throw std::bad_alloc();
    throw 42;
  });
  QVERIFY(driver.Done());
  QCOMPARE(shown, text);
}

void TestErrorBox::abortShowsNothing() {
  QString shown = "not shown";
  ModalDriver driver;
  driver.Then(AcceptErrorBox(&shown));
  Guarded([] { throw EAbort("silent"); });
  QTest::qWait(50);
  QVERIFY(!driver.Done());
  QCOMPARE(shown, QString("not shown"));
}

void TestErrorBox::boxLooksLikeTheStandardOne() {
  bool checked = false;
  ModalDriver driver;
  driver.Then([&checked](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) return false;
    checked = box->icon() == QMessageBox::Critical && box->windowTitle() == "Varnelle" &&
              box->standardButtons() == QMessageBox::Ok && box->text() == "message";
    QMetaObject::invokeMethod(box, &QDialog::accept, Qt::QueuedConnection);
    return true;
  });
  ShowErrorBox("message");
  QVERIFY(checked);
}

// A file name may look like markup ("<img src=...>" is a legal name on Linux): the box shows it
// as written, never as rich text (which would also make Qt load the image it names).
void TestErrorBox::markupInAMessageIsShownAsWritten() {
  const std::string message = "/photos/<img src=\"data:image/png;base64,\">&amp;<b>x</b>.jpg: 読めません";
  QVERIFY(Qt::mightBeRichText(QString::fromStdString(message)));
  Qt::TextFormat format = Qt::RichText;
  QString shown;
  ModalDriver driver;
  driver.Then([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) return false;
    const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    format = label ? label->textFormat() : Qt::RichText;
    shown = label ? label->text() : QString();
    QMetaObject::invokeMethod(box, &QDialog::accept, Qt::QueuedConnection);
    return true;
  });
  ShowErrorBox(message);
  QCOMPARE(format, Qt::PlainText);
  QCOMPARE(shown, QString::fromUtf8(message.c_str()));
}

QTEST_MAIN(TestErrorBox)
#include "tst_error_box.moc"
