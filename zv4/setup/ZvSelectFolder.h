#pragma once
// The Select Folder dialog: the recent folders, a folder chooser, and a way to end the
// program. Results: 1 a folder was chosen, 0 Cancel, -1 Exit.
#include <QDialog>
#include <QString>

#include <memory>

class QTreeWidgetItem;
namespace Ui {
class ZvSelectFolderDialog;
}

class ZvSelectFolderWindow : public QDialog {
  Q_OBJECT

 public:
  ZvSelectFolderWindow();
  ~ZvSelectFolderWindow() override;
  const QString& ChosenFolder() const { return Folder; }

  // The folder chooser the Browse button runs (tests replace it).
  static QString (*Browse)();

 public slots:
  void PostInit();
  void done(int Result) override;

 private slots:
  void on_OkButton_clicked();
  void on_BrowseButton_clicked();
  void on_CloseButton_clicked();
  void on_ExitButton_clicked();
  void on_AskCheckBox_clicked(bool On);
  void on_Tree_itemClicked(QTreeWidgetItem* Item, int Column);
  void on_Tree_itemDoubleClicked(QTreeWidgetItem* Item, int Column);

 private:
  void ChooseCurrent();
  std::unique_ptr<Ui::ZvSelectFolderDialog> Form;
  QString Folder;
};
