// The directory chooser, driven as a user would: typed paths, the creation question, cancel.
#include <QAbstractButton>
#include <QDir>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "directory_chooser.h"
#include "modal_driver.h"
#include "platform/exceptions.h"
#include "platform/system/path.h"

class TestDirectoryChooser : public QObject {
  Q_OBJECT
 private slots:
  void existingDirectory();
  void missingDirectoryCreatedWithParentsAfterYes();
  void noKeepsChooserOpen();
  void cancelChangesNothing();
  void emptyPathCannotBeCreated();
  void highlightedDirectoryFillsEdit();
};

void TestDirectoryChooser::existingDirectory() {
  QTemporaryDir dir;
  ModalDriver driver;
  driver.Then(TypeDirectory(dir.path()));
  std::string chosen = "before";
  QVERIFY(SelectDirectory(nullptr, chosen));
  QCOMPARE(QString::fromStdString(chosen), dir.path());
  QVERIFY(driver.Done());
}

void TestDirectoryChooser::missingDirectoryCreatedWithParentsAfterYes() {
  QTemporaryDir dir;
  const QString wanted = dir.filePath("a/b/c");
  ModalDriver driver;
  driver.Then(TypeDirectory(wanted)).Then(Answer(QMessageBox::Yes));
  std::string chosen;
  QVERIFY(SelectDirectory(nullptr, chosen));
  QCOMPARE(QString::fromStdString(chosen), wanted);
  QVERIFY(QFileInfo(wanted).isDir());
  QVERIFY(driver.Done());
}

void TestDirectoryChooser::noKeepsChooserOpen() {
  QTemporaryDir dir;
  const QString missing = dir.filePath("missing");
  const QString other = dir.filePath("other");
  QVERIFY(QDir().mkdir(other));
  ModalDriver driver;
  // No keeps the chooser open: the user then types an existing directory instead.
  driver.Then(TypeDirectory(missing)).Then(Answer(QMessageBox::No)).Then(TypeDirectory(other));
  std::string chosen;
  QVERIFY(SelectDirectory(nullptr, chosen));
  QCOMPARE(QString::fromStdString(chosen), other);
  QVERIFY(!QFileInfo::exists(missing));
  QVERIFY(driver.Done());
}

void TestDirectoryChooser::cancelChangesNothing() {
  QTemporaryDir dir;
  ModalDriver driver;
  driver.Then(CancelChooser());
  std::string chosen = "unchanged";
  QVERIFY(!SelectDirectory(nullptr, chosen));
  QCOMPARE(chosen, std::string("unchanged"));
  QVERIFY(driver.Done());
}

void TestDirectoryChooser::emptyPathCannotBeCreated() {
  ModalDriver driver;
  driver.Then(TypeDirectory("")).Then(Answer(QMessageBox::Yes));
  std::string chosen = "unchanged";
  try {
    SelectDirectory(nullptr, chosen);
    QFAIL("no error raised");
  } catch (const EInOutError& e) {
    QCOMPARE(QString::fromStdString(e.Message()), QString::fromUtf8("ディレクトリを作成できません"));
  }
  QCOMPARE(chosen, std::string("unchanged"));
}

void TestDirectoryChooser::highlightedDirectoryFillsEdit() {
  QTemporaryDir dir;
  ModalDriver driver;
  driver.Then([&dir](QWidget* modal) {
    auto* chooser = qobject_cast<DirectoryChooser*>(modal);
    if (!chooser) return false;
    auto* tree = chooser->findChild<QTreeView*>("directoryTree");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    tree->setCurrentIndex(model->index(dir.path()));  // as a click in the tree would
    QMetaObject::invokeMethod(chooser->findChild<QAbstractButton*>("okButton"), &QAbstractButton::click,
                              Qt::QueuedConnection);
    return true;
  });
  std::string chosen;
  QVERIFY(SelectDirectory(nullptr, chosen));
  QCOMPARE(TextFromPath(chosen), QDir::toNativeSeparators(dir.path()));  // as the system writes it
}

QTEST_MAIN(TestDirectoryChooser)
#include "tst_directory_chooser.moc"
