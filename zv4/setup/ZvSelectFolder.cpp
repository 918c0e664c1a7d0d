/*
 * Lets the user pick a working folder, from the recent ones or through a file dialog. The handlers
 * store the choice in Folder and end the window through done(), whose code RunSelectFolderDialog
 * turns into its answer. Tree rows stand in the order of ZvPreferences.RecentFolders and are
 * mapped back by index, so that list must not change while the window is open.
 */
#include "ZvSelectFolder.h"

#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include "ZvPreferences.h"
#include "ui_ZvSelectFolderDialog.h"

QString (*ZvSelectFolderWindow::Browse)() = BrowseForFolder;

ZvSelectFolderWindow::ZvSelectFolderWindow()
    : QDialog(nullptr), Form(std::make_unique<Ui::ZvSelectFolderDialog>()) {
  Form->setupUi(this);
  // The form carries the compact layout values (margin 6, spacing 3) of Zv4's dialogs.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  // A default-constructed QSize is invalid, so until a size has been recorded the form keeps its
  // own.
  if (ZvPreferences.AskFolderSize.isValid()) resize(ZvPreferences.AskFolderSize);
  for (const QString& folder : ZvPreferences.RecentFolders)
    new QTreeWidgetItem(Form->Tree, QStringList{folder});
  if (Form->Tree->topLevelItemCount() > 0) Form->Tree->setCurrentItem(Form->Tree->topLevelItem(0));
  // Deferred until exec() runs its event loop: with no recent folders PostInit opens the chooser
  // at once, and its done(1) can only end a loop that has started.
  QTimer::singleShot(1, this, &ZvSelectFolderWindow::PostInit);
}

ZvSelectFolderWindow::~ZvSelectFolderWindow() = default;

void ZvSelectFolderWindow::PostInit() {
  if (!ZvPreferences.RecentFolders.isEmpty()) return;
  QString folder = Browse();
  if (folder.isEmpty()) return;
  Folder = folder;
  done(1);
}

// QDialog sends accept and reject through this virtual too, so Escape also records the size and
// ends with 0, like Cancel.
void ZvSelectFolderWindow::done(int Result) {
  ZvPreferences.AskFolderSize = size();
  QDialog::done(Result);
}

void ZvSelectFolderWindow::ChooseCurrent() {
  QTreeWidgetItem* item = Form->Tree->currentItem();
  int index = item ? Form->Tree->indexOfTopLevelItem(item) : -1;
  // With no current row the index is -1 and Folder stays empty although the result is 1;
  // InitPreferences takes an empty folder as no choice.
  if (index >= 0 && index < ZvPreferences.RecentFolders.size())
    Folder = ZvPreferences.RecentFolders[index];
  done(1);
}

void ZvSelectFolderWindow::on_OkButton_clicked() { ChooseCurrent(); }
void ZvSelectFolderWindow::on_Tree_itemClicked(QTreeWidgetItem*, int) { ChooseCurrent(); }
void ZvSelectFolderWindow::on_Tree_itemDoubleClicked(QTreeWidgetItem*, int) { ChooseCurrent(); }

void ZvSelectFolderWindow::on_BrowseButton_clicked() {
  QString folder = Browse();
  if (folder.isEmpty()) return;
  Folder = folder;
  done(1);
}

void ZvSelectFolderWindow::on_CloseButton_clicked() { done(0); }
void ZvSelectFolderWindow::on_ExitButton_clicked() { done(-1); }

// Changes the record at once, so a later Cancel does not undo it.
void ZvSelectFolderWindow::on_AskCheckBox_clicked(bool On) {
  if (On)
    ZvPreferences.Flags |= kPrefAskStartupFolder;
  else
    ZvPreferences.Flags &= ~kPrefAskStartupFolder;
}

bool RunSelectFolderDialog(QString& Folder) {
  ZvSelectFolderWindow window;
  int result = window.exec();
  if (result == 1) {
    Folder = QDir::toNativeSeparators(window.ChosenFolder());
    return true;
  }
  return result != -1;
}

QString BrowseForFolder() {
  QFileDialog dialog(nullptr, "Zv4 - Select Folder");
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setViewMode(QFileDialog::Detail);
  // The history calls work on Qt's own dialog widgets, hence no native dialog here.
  dialog.setOptions(QFileDialog::ReadOnly | QFileDialog::DontResolveSymlinks |
                    QFileDialog::DontUseNativeDialog | QFileDialog::DontUseCustomDirectoryIcons);
  const QString folder = ExecWithFolderHistory(dialog);
  return folder.isEmpty() ? folder : QDir::toNativeSeparators(folder);
}

QString ExecWithFolderHistory(QFileDialog& Dialog) {
  // Reloaded just before the dialog opens, to start from what the store holds now. A cancelled
  // dialog writes nothing back.
  LoadFolderHistory();
  Dialog.setHistory(ZvPreferences.FolderHistory);
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return {};
  ZvPreferences.FolderHistory = Dialog.history();
  SaveFolderHistory();
  return Dialog.selectedFiles().first();
}
