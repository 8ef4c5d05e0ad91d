#include "directory_chooser.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "platform/exceptions.h"
#include "platform/system/directory.h"
#include "platform/system/path.h"

namespace {
const char* const kTitle = "ディレクトリの選択";
const char* const kCreateQuestion = "指定されたディレクトリが存在しません。作成しますか？";
}  // namespace

DirectoryChooser::DirectoryChooser(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(kTitle));
  resize(420, 420);

  model_ = new QFileSystemModel(this);
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
  model_->setRootPath(QDir::rootPath());

  tree_ = new QTreeView(this);
  tree_->setObjectName("directoryTree");
  tree_->setModel(model_);
  tree_->setHeaderHidden(true);
  tree_->setAccessibleName("Directories");
  for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);

  pathEdit_ = new QLineEdit(this);
  pathEdit_->setObjectName("pathEdit");
  pathEdit_->setAccessibleName("Directory");

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("okButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
  connect(buttons, &QDialogButtonBox::accepted, this, &DirectoryChooser::Confirm);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // The edit field follows the highlighted directory.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { pathEdit_->setText(QDir::toNativeSeparators(model_->filePath(current))); });

  // The edit field starts with the focus: a tree that took it would highlight its first entry
  // by itself and overwrite what the user types.
  pathEdit_->setFocus();
  setTabOrder(pathEdit_, tree_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_);
  layout->addWidget(pathEdit_);
  layout->addWidget(buttons);
}

QString DirectoryChooser::Path() const { return pathEdit_->text(); }

void DirectoryChooser::Confirm() {
  createRequested_ = false;
  if (DirectoryExists(PathFromText(Path()))) {
    accept();
    return;
  }
  const auto answer = QMessageBox::question(this, windowTitle(), QString::fromUtf8(kCreateQuestion),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  if (answer != QMessageBox::Yes) return;  // the chooser stays open
  createRequested_ = true;
  accept();
}

bool SelectDirectory(QWidget* parent, std::string& directory) {
  DirectoryChooser chooser(parent);
  if (chooser.exec() != QDialog::Accepted) return false;
  const std::string path = PathFromText(chooser.Path());
  // Created here, after the dialog has closed, so the error never passes through its loop.
  if (chooser.CreateRequested() && !MakeDirectories(path)) throw EInOutError(platform_text::kCannotCreateDirectory);
  directory = path;
  return true;
}
