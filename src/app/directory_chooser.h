// The directory chooser: a modal dialog with a directory tree and an edit field that follows
// the highlighted directory unless the user types another path.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QTreeView;
class QFileSystemModel;

class DirectoryChooser : public QDialog {
  Q_OBJECT
 public:
  explicit DirectoryChooser(QWidget* parent = nullptr);

  QString Path() const;
  // True when the confirmed directory did not exist and the user agreed to create it.
  bool CreateRequested() const { return createRequested_; }

 private slots:
  void Confirm();

 private:
  QTreeView* tree_;
  QLineEdit* pathEdit_;
  QFileSystemModel* model_;
  bool createRequested_ = false;
};

// Shows the chooser with no directory preset. When the user confirms a directory that does not
// exist, it asks whether to create it (No keeps the chooser open), and after confirmation creates
// it with its missing parents. Returns false when cancelled; otherwise sets `directory` to the
// text of the edit field, unchanged. Raises EInOutError when the directory cannot be created.
bool SelectDirectory(QWidget* parent, std::string& directory);
