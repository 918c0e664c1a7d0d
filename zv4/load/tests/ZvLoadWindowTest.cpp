// The load dialog, headless: the editors follow and change the LoadSets, the file list's
// rows and buttons, path handling, version numbers, and loads started from the window, in
// remote-control mode and stopped by closing it.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "HostileText.h"
#include "ShownText.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvLoadWindow.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvlTestSupport.h"
#include "ui_ZvLoadDialog.h"

using hostile::LabelReads;

namespace {

// Sets up ZvConfig, clicks and edits the dialog's widgets from code, and reads the effect back
// from ZvConfig.Files, CurrentLoadSet and the test flash area. The fixture replaces the file
// chooser with a function that answers at once and makes the test's folder the working folder,
// which decides how paths are stored. Open() creates the global LoadWindow or prepares the
// existing one again. Tests that run a load queue the click, enter exec() and look into the
// running load through OnWrite.
bool CancelChooser(QWidget*, const QString&, QString*) { return false; }
// Read at each call of FixedChooser, so a test sets it before the next click on Add.
QString NextChoice;
bool FixedChooser(QWidget*, const QString&, QString* Chosen) {
  *Chosen = NextChoice;
  return true;
}

class WindowTest : public LoadTest {
 protected:
  // The cancelling chooser is the default, so that a click on Add returns at once instead of
  // waiting at a file dialog. The working folder moves into the test's folder because paths are
  // stored relative to it: "fw/one.elf" below means that file in this folder.
  void SetUp() override {
    LoadTest::SetUp();
    SetLoadFileChooser(CancelChooser);
    LoadAutoStart = false;
    OldFolder = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(Folder.Path()));
  }
  // The pointer is cleared after the delete, since Open() would take a stale one for a live
  // window. Deleting null is fine for tests that opened none.
  void TearDown() override {
    delete LoadWindow;
    LoadWindow = nullptr;
    RemoteMode = false;
    SetLoadFileChooser(nullptr);
    QDir::setCurrent(OldFolder);
    LoadTest::TearDown();
  }
  // A second call in a test opens the same dialog again. Load sets have to be filled in before the
  // call to show up in the list.
  Ui::ZvLoadDialog* Open() {
    if (!LoadWindow) LoadWindow = new ZvLoadWindow(nullptr);
    LoadWindow->PrepareLoadWindow();
    return LoadWindow->Form();
  }
  static std::string Name(int Index) { return ZvConfig.Files[Index].Name; }
  QString OldFolder;
};

// SetFile takes format, relocation and offset after the flags. Set 0 thus has format 3, relocation
// 1 ("Physical") and offset -16, which the edit field shows in hexadecimal as "-10".
TEST_F(WindowTest, TheEditorsFollowTheCurrentRow) {
  SetFile(0, "a.elf", kLoadSymbols | kLoadCode | kLoadWrite | kLoadPatch, 3, 1, -0x10);
  SetFile(1, "b.hex", kLoadSymbols, 1, 0, 0);
  ZvConfig.Files[1].Flags &= ~kLoadEnabled;
  SetFile(2, "c.bin", kLoadCode | kLoadVerify, 11, 3, 0x20);  // 3: no relocation of the combo
  auto* ui = Open();
  ASSERT_EQ(ui->FileList->count(), 3);
  EXPECT_EQ(ui->FileList->item(1)->checkState(), Qt::Unchecked);
  EXPECT_EQ(CurrentLoadSet, 0);
  // Writing can be chosen because kLoadCode is set, and patching because kLoadWrite is.
  EXPECT_TRUE(ui->WriteCodeCheckBox->isEnabled());
  EXPECT_TRUE(ui->PatchCheckBox->isChecked());
  EXPECT_TRUE(ui->PatchCheckBox->isEnabled());
  EXPECT_FALSE(ui->VerifyCheckBox->isChecked());
  EXPECT_EQ(ui->FormatComboBox->currentIndex(), 3);
  EXPECT_EQ(ui->RelocationComboBox->currentText(), "Physical");
  EXPECT_EQ(ui->OffsetEdit->text(), "-10");
  EXPECT_TRUE(ui->OffsetEdit->isEnabled());

  ui->FileList->setCurrentRow(1);  // disabled file: only its check box is usable
  EXPECT_EQ(CurrentLoadSet, 1);
  EXPECT_TRUE(ui->LoadFileCheckBox->isEnabled());
  EXPECT_FALSE(ui->LoadSymbolsCheckBox->isEnabled());
  EXPECT_FALSE(ui->FormatComboBox->isEnabled());

  ui->FileList->setCurrentRow(2);  // unknown relocation shows "None" and stays as stored
  EXPECT_EQ(ui->RelocationComboBox->currentText(), "None");
  EXPECT_FALSE(ui->WriteCodeCheckBox->isChecked());
  EXPECT_FALSE(ui->PatchCheckBox->isEnabled());
  // Choosing "None" by hand stores 0 and clears the offset. Merely showing it must not take that
  // path, or selecting this row would lose both the 3 and the 0x20.
  EXPECT_EQ(ZvConfig.Files[2].Relocation, 3u);
  EXPECT_EQ(ZvConfig.Files[2].Offset, 0x20);
}

TEST_F(WindowTest, TheEditorsWriteThroughToTheLoadSet) {
  SetFile(0, "a.elf", kLoadSymbols | kLoadCode, 0, 7, 0x100);
  auto* ui = Open();
  ui->WriteCodeCheckBox->setChecked(true);
  EXPECT_EQ(ZvConfig.Files[0].Flags & kLoadWrite, kLoadWrite);
  EXPECT_TRUE(ui->PatchCheckBox->isEnabled());
  ui->LoadCodeCheckBox->setChecked(false);
  EXPECT_FALSE(ui->WriteCodeCheckBox->isEnabled());
  ui->FormatComboBox->setCurrentIndex(11);
  EXPECT_EQ(ZvConfig.Files[0].Format, 11u);

  // setText() does not emit editingFinished, so the test does, as leaving the field would. The
  // text is read as signed hexadecimal: "-10" is -16, stored as 0xFFFFFFF0.
  ui->OffsetEdit->setText("-10");
  emit ui->OffsetEdit->editingFinished();
  EXPECT_EQ(uint32_t(ZvConfig.Files[0].Offset), 0xFFFFFFF0u);
  EXPECT_EQ(ui->OffsetEdit->text(), "-10");
  ui->OffsetEdit->setText("zz");
  emit ui->OffsetEdit->editingFinished();
  EXPECT_EQ(ZvConfig.Files[0].Offset, 0);
  EXPECT_EQ(ui->OffsetEdit->text(), "+0");

  ui->OffsetEdit->setText("+1F0");
  emit ui->OffsetEdit->editingFinished();
  // The combo's index is not the stored value: index 3 gives relocation 6.
  ui->RelocationComboBox->setCurrentIndex(3);
  EXPECT_EQ(ZvConfig.Files[0].Relocation, 6u);
  EXPECT_EQ(ZvConfig.Files[0].Offset, 0x1F0);
  ui->RelocationComboBox->setCurrentIndex(0);  // "None" clears the offset
  EXPECT_EQ(ZvConfig.Files[0].Relocation, 0u);
  EXPECT_EQ(ZvConfig.Files[0].Offset, 0);
  EXPECT_FALSE(ui->OffsetEdit->isEnabled());

  // The enabled flag can be changed from the check box and from the mark in the list row; either
  // one has to update the flag and the other widget.
  ui->LoadFileCheckBox->setChecked(false);
  EXPECT_EQ(ZvConfig.Files[0].Flags & kLoadEnabled, 0u);
  EXPECT_EQ(ui->FileList->item(0)->checkState(), Qt::Unchecked);
  ui->FileList->item(0)->setCheckState(Qt::Checked);
  EXPECT_EQ(ZvConfig.Files[0].Flags & kLoadEnabled, kLoadEnabled);
  EXPECT_TRUE(ui->LoadFileCheckBox->isChecked());

  // click() does nothing on a disabled button, so the box is enabled by hand. These two boxes
  // change ZvPreferences and not the current load set.
  ui->CompressCheckBox->setEnabled(true);
  ui->CompressCheckBox->click();
  EXPECT_TRUE(ZvPreferences.Flags & kPrefCompression);
  ui->BlockEraseCheckBox->setEnabled(true);
  ui->BlockEraseCheckBox->click();
  EXPECT_TRUE(ZvPreferences.Flags & kPrefErase64K);
}

TEST_F(WindowTest, RowsAreAddedRemovedAndMoved) {
  auto* ui = Open();
  EXPECT_EQ(ui->FileList->count(), 0);
  EXPECT_FALSE(ui->LoadFileCheckBox->isEnabled());
  // Add browses at once; a cancelled browse leaves a row without path, gone at the next
  // rebuild.
  ui->AddButton->click();
  EXPECT_EQ(ui->FileList->count(), 1);
  EXPECT_EQ(ui->FileList->item(0)->checkState(), Qt::Checked);
  LoadWindow->FillFileList();
  EXPECT_EQ(ui->FileList->count(), 0);

  NextChoice = QString::fromStdString(Folder.File("fw/one.elf"));
  SetLoadFileChooser(FixedChooser);
  ui->AddButton->click();
  EXPECT_EQ(Name(0), "fw/one.elf");
  EXPECT_EQ(ui->FileList->item(0)->text(), "fw/one.elf");
  NextChoice = QString::fromStdString(Folder.File("two.hex"));
  ui->AddButton->click();
  NextChoice = QString::fromStdString(Folder.File("three.bin"));
  ui->AddButton->click();
  ASSERT_EQ(ui->FileList->count(), 3);

  // The order goes from one, two, three to one, three, two; moving row 0 down then makes it three,
  // one, two.
  ui->FileList->setCurrentRow(2);
  LoadWindow->ActionMoveUp();
  EXPECT_EQ(Name(1), "three.bin");
  EXPECT_EQ(Name(2), "two.hex");
  ui->FileList->setCurrentRow(0);
  LoadWindow->ActionMoveDown();
  EXPECT_EQ(Name(0), "three.bin");
  EXPECT_EQ(Name(1), "fw/one.elf");

  ui->FileList->setCurrentRow(1);
  // Removing row 1 shifts the later sets down and frees this last slot. It gets flags 0xFF and
  // format 0 but keeps its relocation, which the 6 makes visible.
  ZvConfig.Files[29].Relocation = 6;
  ui->RemoveButton->click();
  EXPECT_EQ(Name(0), "three.bin");
  EXPECT_EQ(Name(1), "two.hex");
  EXPECT_EQ(Name(2), "");
  EXPECT_EQ(ZvConfig.Files[29].Flags, 0xFFu);
  EXPECT_EQ(ZvConfig.Files[29].Format, 0u);
  EXPECT_EQ(ZvConfig.Files[29].Relocation, 6u);  // kept
  EXPECT_EQ(ui->FileList->count(), 2);

  // A full list takes no more rows.
  for (int i = 0; i < kLoadSetCount; ++i) SetFile(i, "f" + std::to_string(i), kLoadCode);
  LoadWindow->FillFileList();
  EXPECT_FALSE(ui->AddButton->isEnabled());
  // Called directly, since click() would do nothing on the disabled button: the handler has to
  // keep the limit by itself.
  LoadWindow->on_AddButton_clicked();
  EXPECT_EQ(ui->FileList->count(), kLoadSetCount);

  // The only row removed: an empty list with the editors off.
  for (int i = 1; i < kLoadSetCount; ++i) ZvConfig.Files[i].Name[0] = 0;
  LoadWindow->FillFileList();
  ui->RemoveButton->click();
  EXPECT_EQ(ui->FileList->count(), 0);
  EXPECT_FALSE(ui->VerifyCheckBox->isEnabled());
}

// With no checked row CurrentLoadSet is -1, which is no valid index into ZvConfig.Files. Selecting
// the unchecked row still enables its LoadFile box, so that the file can be switched on.
TEST_F(WindowTest, NoCheckedRowLeavesNoCurrentRow) {
  SetFile(0, "a.elf", kLoadCode);
  ZvConfig.Files[0].Flags &= ~kLoadEnabled;
  auto* ui = Open();
  EXPECT_EQ(CurrentLoadSet, -1);
  EXPECT_FALSE(ui->LoadFileCheckBox->isEnabled());
  ui->FileList->setCurrentRow(0);
  EXPECT_EQ(CurrentLoadSet, 0);
  EXPECT_TRUE(ui->LoadFileCheckBox->isEnabled());
}

TEST_F(WindowTest, PathsAreStoredRelativeWhenShorterAndTooLongOnesAreRefused) {
  const QString here = QDir::currentPath();
  EXPECT_TRUE(SetLoadSetPath(0, here + "/fw/app.elf"));
  EXPECT_EQ(Name(0), "fw/app.elf");
  EXPECT_TRUE(SetLoadSetPath(1, "/usr/lib/x.elf"));  // relative would be longer
  EXPECT_EQ(Name(1), "/usr/lib/x.elf");

  // A new path with "spi" and "hex" gets the SPI relocation; a changed path keeps its own.
  EXPECT_TRUE(SetLoadSetPath(2, here + "/spi_image.hex"));
  EXPECT_EQ(ZvConfig.Files[2].Relocation, 6u);
  ZvConfig.Files[0].Relocation = 1;
  // Set 0 already has a path, so the name rule is not applied although "spi_other.hex" holds both
  // words.
  EXPECT_TRUE(SetLoadSetPath(0, here + "/spi_other.hex"));
  EXPECT_EQ(ZvConfig.Files[0].Relocation, 1u);
  EXPECT_TRUE(SetLoadSetPath(3, here + "/SPI.HEX"));  // the test is case-sensitive
  EXPECT_EQ(ZvConfig.Files[3].Relocation, 0u);

  // One slash, 300 letters and ".elf" make 305 bytes. A refused path leaves the old name in place
  // instead of storing a cut one.
  const QString longPath = "/" + QString(300, 'x') + ".elf";
  EXPECT_FALSE(SetLoadSetPath(0, longPath));
  EXPECT_EQ(Name(0), "spi_other.hex");
  EXPECT_NE(Output().find("ERROR: Path too long for a load set (305 bytes, at most 259): /xxx"),
            std::string::npos)
      << Output();
  const QString fits = "/" + QString(258, 'y');
  EXPECT_TRUE(SetLoadSetPath(4, fits));
  EXPECT_EQ(Name(4).size(), 259u);
  EXPECT_FALSE(SetLoadSetPath(30, "/a"));
}

TEST_F(WindowTest, VersionNumbersAndTheirReplacement) {
  uint32_t n = 0;
  // "b_v12.elf" does not count: it has two digits where the accepted names have four.
  EXPECT_FALSE(FindVersionNumber({"a.elf", "b_v12.elf", ""}, &n));
  EXPECT_TRUE(FindVersionNumber({"fw_v0012.elf", "x.hex", "boot_V0007.hex"}, &n));
  EXPECT_EQ(n, 7u);  // the last path that has one
  // The number found is 0, so a caller has to go by the return value to tell "version 0" from
  // "none".
  EXPECT_TRUE(FindVersionNumber({"fw_v0000_V0003.elf"}, &n));
  EXPECT_EQ(n, 0u);  // "_v" before "_V"

  SetFile(0, "fw_v0007.elf", kLoadCode);
  SetFile(1, "boot_V0007/app_v0007.hex", kLoadCode);
  SetFile(2, "other.bin", kLoadCode);
  // The search ignores case and the replacement goes in as written, so "fw_v0007" becomes
  // "fw_V0008". Both matches in the second path change, the folder's and the file's.
  ReplaceInLoadSetPaths("V0007", "V0008");
  EXPECT_EQ(Name(0), "fw_V0008.elf");
  EXPECT_EQ(Name(1), "boot_V0008/app_V0008.hex");
  EXPECT_EQ(Name(2), "other.bin");

  // Off the in-house domain the buttons stay hidden.
  auto* ui = Open();
  // isVisible() would prove nothing here, as it is false for any child of a window that is not
  // shown; isHidden() tells the button's own state.
  EXPECT_TRUE(ui->IncVerButton->isHidden());
  EXPECT_TRUE(ui->DecVerButton->isHidden());
}

// What counts is overlap with the main window, which covers x 100 to 899 and y 100 to 699. A
// dialog wholly outside goes 20 pixels inside its top left corner; the last one shares a 50 by 50
// corner and stays.
TEST_F(WindowTest, TheDialogMovesBackNextToTheMainWindow) {
  const QRect main(100, 100, 800, 600);
  EXPECT_EQ(PlaceLoadDialog(QRect(200, 200, 300, 200), main), QPoint(200, 200));
  EXPECT_EQ(PlaceLoadDialog(QRect(-500, 200, 300, 200), main), QPoint(120, 120));
  EXPECT_EQ(PlaceLoadDialog(QRect(1000, 200, 300, 200), main), QPoint(120, 120));
  EXPECT_EQ(PlaceLoadDialog(QRect(200, 900, 300, 200), main), QPoint(120, 120));
  EXPECT_EQ(PlaceLoadDialog(QRect(850, 650, 300, 200), main), QPoint(850, 650));  // overlaps
}

TEST_F(WindowTest, WithoutSavedGeometryTheDialogOpensCentredOnTheMainWindow) {
  // QRect::center() rounds down to (499, 399); taking off half the dialog, 150 and 100, gives
  // (349, 299).
  EXPECT_EQ(CentreLoadDialog(QSize(300, 200), QRect(100, 100, 800, 600)), QPoint(349, 299));
  QWidget main;
  main.setGeometry(300, 200, 900, 700);
  QObject* before = ZvEventReceiver();
  // The dialog takes the main window from the event receiver. The old receiver is put back at the
  // end, because this widget dies with the test and the pointer would dangle.
  ZvSetEventReceiver(&main);
  ZvConfig.LoaderWindowState.Geometry.clear();
  Open();
  const QRect dialog = LoadWindow->frameGeometry();
  EXPECT_NE(dialog.topLeft(), QPoint(0, 0));
  EXPECT_LE(std::abs(dialog.center().x() - main.frameGeometry().center().x()), 1);
  EXPECT_LE(std::abs(dialog.center().y() - main.frameGeometry().center().y()), 1);
  // Opened again after the user moved it (still over the main window): it stays there.
  LoadWindow->move(400, 300);
  Open();
  EXPECT_EQ(LoadWindow->pos(), QPoint(400, 300));
  ZvSetEventReceiver(before);
}

TEST_F(WindowTest, ALoadFromTheWindowShowsItsProgressAndCloses) {
  EraseAll();
  NorTestArea* flash = AddFlash(0, 0x3FFFF, 1024);
  SetFile(0, SampleElf(), kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify);
  auto* ui = Open();
  EXPECT_FALSE(ui->CompressCheckBox->isEnabled());  // no monitor area offers it
  int maxSeen = 0;
  bool disabledDuringRun = false;
  flash->OnWrite = [&] {
    maxSeen = std::max(maxSeen, ui->ProgressBar->maximum());
    disabledDuringRun = disabledDuringRun || !ui->LoadButton->isEnabled();
  };
  // The click waits until exec() runs its event loop, so the load runs inside the modal dialog.
  // The end of the run closes the dialog, which lets exec() return.
  QTimer::singleShot(0, [&] { ui->LoadButton->click(); });
  EXPECT_EQ(LoadWindow->exec(), 1);
  EXPECT_TRUE(disabledDuringRun);
  EXPECT_GT(maxSeen, 0);
  EXPECT_EQ(LoadWindow->windowTitle(), "Verifying CRC");
  EXPECT_EQ(ui->ProgressBar->value(), ui->ProgressBar->maximum());
  EXPECT_EQ(Peek(0, 0x12AC), ObjcopyBinary(SampleElf(), Folder.Path()));
  EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapDone));
  EXPECT_FALSE(IsLoadRunning());
  // Opened again: no progress shows until a load runs.
  ui = Open();
  EXPECT_EQ(LoadWindow->windowTitle(), "Load");
  EXPECT_EQ(ui->ProgressBar->value(), 0);
  for (QLabel* Label : {ui->Label1, ui->Label2, ui->Label3, ui->Label4, ui->Label5})
    EXPECT_EQ(Label->text(), "") << Label->objectName().toStdString();
}

// A load set's name that holds markup, as a project may name it, shows in the window's
// labels as written, during a real load and for every row of the hostile table, and no
// file it names is opened (the picture lies in the working folder beside the load file).
// With ZV_SCREENSHOT_DIR set the window's picture during the load goes there as
// "load-set-name.png".
TEST_F(WindowTest, ALoadSetsNameShowsAsWrittenAndLoadsNothingItNames) {
  hostile::ResourceTrap trap;
  // A relative picture name is looked up in the working folder; anywhere else the picture would
  // not be found and the check at the end would prove nothing.
  QDir::setCurrent(QString::fromStdString(trap.Path()));
  const std::string name = "x<img src=picture.png>.elf";
  ASSERT_TRUE(QFile::copy(QString::fromStdString(SampleElf()), QString::fromStdString(trap.File(name))));
  EraseAll();
  NorTestArea* flash = AddFlash(0, 0x3FFFF, 1024);
  SetFile(0, name, kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify);
  auto* ui = Open();
  QString during;
  flash->OnWrite = [&] {
    // Keeps the label as it stood at the first write.
    if (!during.isEmpty()) return;
    during = LabelReads(ui->Label1);
    if (const char* dir = std::getenv("ZV_SCREENSHOT_DIR")) LoadWindow->grab().save(QString(dir) + "/load-set-name.png");
  };
  QTimer::singleShot(0, [&] { ui->LoadButton->click(); });
  EXPECT_EQ(LoadWindow->exec(), 1);
  EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapDone));
  EXPECT_EQ(during.toStdString(), name + " [ELF/DWARF]");
  for (const hostile::Text& row : hostile::Texts(trap)) {
    SCOPED_TRACE(row.What);
    SetLoadLabel(1, row.Written.toUtf8().constData());
    EXPECT_EQ(LabelReads(ui->Label1), row.Shown);
  }
  EXPECT_EQ(trap.Opened(), "");
}

TEST_F(WindowTest, ClosingTheDialogDuringARunStopsTheRunFirst) {
  EraseAll();
  NorTestArea* flash = AddFlash(0, 0x3FFFF, 1024);
  SetFile(0, SampleElf(), kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify);
  auto* ui = Open();
  flash->OnWrite = [&] {
    // In mid-run reject() only asks the run to stop, and the window stays until it has. The size
    // check limits the request to the first write.
    if (flash->Writes.size() == 1) LoadWindow->reject();  // Escape or the close box
  };
  QTimer::singleShot(0, [&] { ui->LoadButton->click(); });
  // A dialog closed by QDialog's own reject() would return 0.
  EXPECT_EQ(LoadWindow->exec(), 1);  // closed by the end of the run
  EXPECT_EQ(flash->Writes.size(), 2u);
  EXPECT_EQ(flash->Codes.back(), uint32_t(MapAborted));
  EXPECT_NE(Output().find("*** aborted: the flash may be partly written ***"), std::string::npos);
  EXPECT_FALSE(IsLoadRunning());
}

TEST_F(WindowTest, RemoteControlStartsTheRunWithoutShowingTheDialog) {
  EraseAll();
  AddFlash(0, 0x3FFFF, 1024);
  SetFile(0, SampleElf(), kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify);
  RemoteMode = true;
  LoadAutoStart = true;
  bool shown = false;
  QTimer probe;
  // The probe fires while the action runs an event loop. LoadWindow is tested first because it may
  // be null at that moment.
  QObject::connect(&probe, &QTimer::timeout, [&] { shown = shown || (LoadWindow && LoadWindow->isVisible()); });
  probe.start(1);
  ResetRegistries();
  InstallComponents();
  RegisterDebugModule(kModuleSwd, &TestSwdModule());  // the fixture's, again after the reset
  const ZvActionHandler* load = FindActionHandler("actionLoad");
  ASSERT_NE(load, nullptr);
  (*load)();  // the main window's Load action; returns when the run ended
  ResetRegistries();
  EXPECT_FALSE(shown);
  EXPECT_EQ(LoadWindow, nullptr);
  // The flag works once, so opening the window later does not start another load.
  EXPECT_FALSE(LoadAutoStart);
  EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapDone));
  EXPECT_EQ(Peek(0, 0x12AC), ObjcopyBinary(SampleElf(), Folder.Path()));
}

TEST_F(WindowTest, ASecondLoadRequestDuringARunIsRefused) {
  // One queued entry is enough to pass for a run in progress. OrphanPass is a marker: it would be
  // lost if the refused request reset LoadState.
  LoadState.LoadQueue.push_back(std::make_unique<ZvlEntry>());
  LoadState.OrphanPass = true;
  RemoteMode = true;
  LoadAutoStart = true;
  OpenLoadWindow();
  EXPECT_EQ(LoadWindow, nullptr);
  EXPECT_TRUE(LoadState.OrphanPass);  // the running run's state is untouched
  EXPECT_NE(Output().find("A load is in progress.\n"), std::string::npos);
  EXPECT_FALSE(RunLoadHeadless());
  // The queue is global, so the planted entry is taken out again.
  ClearLoadQueue();
}

}  // namespace
