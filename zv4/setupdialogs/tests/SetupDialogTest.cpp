// The Setup dialog headless: its frame and page list, each page's controls and what they
// store in ZvConfig and ZvPreferences, the Advanced page's editors, the memory-map editor
// with a load that then uses the areas, the Interface page on virtual probes, and the
// Options action that saves Zv4.ini.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <functional>

#include "Breakpoints.h"
#include "ZvHelpers.h"
#include "ZvMainWindow.h"
#include "ZvPropertyTree.h"
#include "ZvPlugHost.h"
#include "ZvPlugInterface.h"
#include "ZvRegistry.h"
#include "ZvSetupTexts.h"
#include "ZvSetupWindow.h"
#include "ZvlTestSupport.h"

namespace {

template <typename T>
T* Find(QWidget* Root, const char* Name) {
  T* w = Root->findChild<T*>(Name);
  EXPECT_TRUE(w) << Name;
  return w;
}

void Type(QLineEdit* Edit, const QString& Text) {
  Edit->setText(Text);
  emit Edit->editingFinished();
}

// Runs Script on the map entry editor once it is shown modally.
void WhenEditorOpens(std::function<void(ZvMapEditWindow*)> Script) {
  QTimer::singleShot(0, [Script] {
    ZvMapEditWindow* e = ZvMapEditWindow::Instance();
    ASSERT_TRUE(e);
    Script(e);
  });
}

// The test project: the load fixture (a virtual probe connected over SWD, areas in the
// registry, the load pipeline), with a Setup dialog built on a given page.
class SetupTest : public LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    InstallComponents();
    Start = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(Project.Path()));  // Zv4.ini goes here
  }
  void TearDown() override {
    delete Dialog.data();
    QDir::setCurrent(Start);
    LoadTest::TearDown();
  }
  TempDir Project;
  QString Start;
  ZvSetupWindow* Open(int Row) {
    delete Dialog.data();
    Dialog = new ZvSetupWindow(nullptr);
    Dialog->PageList->setCurrentRow(Row);
    Dialog->show();
    return Dialog;
  }
  std::vector<std::string> Row(int R) {
    std::vector<std::string> texts;
    for (int c = 0; c < 5; ++c) {
      QTableWidgetItem* item = Dialog->MapTable->item(R, c);
      texts.push_back(item ? item->text().toStdString() : "");
    }
    return texts;
  }
  QPointer<ZvSetupWindow> Dialog;
};

}  // namespace

TEST(SetupTexts, ProbeListAndClockRules) {
  struct {
    uint32_t Serial;
    const char* Text;
  } serials[] = {{42, "0042"}, {0, "0"}, {12345, "12345"}, {9999, "9999"}, {0xFFFFFFFF, "-1"}};
  for (const auto& s : serials) EXPECT_EQ(ProbeSerialText(s.Serial), s.Text);
  struct {
    uint32_t Status;
    const char* Text;
  } statuses[] = {{0, "Ready"}, {5, "Busy"}, {234, "Firmware updating"}, {1153, "Protocol version mismatch"},
                  {1820, "Error"}, {87, "0x57"}};
  for (const auto& s : statuses) EXPECT_EQ(ProbeStatusText(s.Status), s.Text);
  struct {
    uint32_t JtagIf, Stored;
    const char* Shown;
  } clocks[] = {{1, 0, "Max"},          {1, 1234, "2 MHz"},        {2, 1000000, "5.184 MHz"},
                {3, 2073600, "20.736 MHz"}, {4, 16384, "16 kHz"}, {4, 16000, "Automatic"}};
  for (const auto& c : clocks)
    EXPECT_STREQ(ClockListFor(c.JtagIf)->Entries[size_t(ClockIndexOf(*ClockListFor(c.JtagIf), c.Stored))].Text,
                 c.Shown);
  EXPECT_EQ(ClockListFor(0), nullptr);
  EXPECT_EQ(SignedHexText(-0x10), "-10");
  EXPECT_EQ(SignedHexText(0x1FFD0000), "+1FFD0000");
  EXPECT_EQ(MapTableSize(0x100, 0x100), 0u);
  EXPECT_EQ(MapTableSize(0x100, 0x1FF), 0x100u);
}

TEST_F(SetupTest, FrameOpensOnTheLastPageAndEveryPageGrabs) {
  ZvSetupWindow* d = Open(0);
  EXPECT_EQ(d->windowTitle(), "Setup");
  EXPECT_EQ(d->buttonBox->buttons().size(), 1);  // OK only
  const char* captions[] = {"Interface", "Processor", "Addressing", "Preferences", "Plugin DLLs", "Advanced"};
  const char* titles[] = {"Interface", "Processor", "Addressing", "Preferences", "Plugins", "Advanced"};
  const char* pages[] = {"InterfacePage", "CpuPage", "MapPage", "PrefPage", "PluginPage", "AdvancedPage"};
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(d->PageList->item(row)->text(), captions[row]);
    d->PageList->setCurrentRow(row);
    EXPECT_EQ(d->PageGroup->title(), titles[row]);
    EXPECT_EQ(d->SetupStack->currentWidget()->objectName(), pages[row]);
    const QImage shot = d->grab().toImage();
    EXPECT_GE(shot.width(), 500);
    EXPECT_GT(shot.height(), 400);
  }
  d->PageList->setCurrentRow(3);
  d->close();  // deletes itself
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(Dialog.isNull());
  EXPECT_EQ(ZvSetupWindow::Instance(), nullptr);
  EXPECT_EQ(ZvSetupWindow::LastPageRow(), 3);
  d = Open(ZvSetupWindow::LastPageRow());
  EXPECT_EQ(d->SetupStack->currentIndex(), 3);
}

TEST_F(SetupTest, ProcessorPageWritesCpuByteOrderAndHighestAddress) {
  ZvConfig.Cpu = 6;
  ZvConfig.Soc = 5;  // Nordic
  ZvConfig.MaxAddress = 0x7FFFFFFF;
  ZvSetupWindow* d = Open(1);
  EXPECT_EQ(d->CpuCombo->currentText(), "Cortex-M");
  EXPECT_EQ(ZvConfig.MaxAddress, 0x7FFFFFFFu);  // same type: kept
  EXPECT_EQ(d->MaxAddressEdit->text(), "7FFFFFFF");
  EXPECT_TRUE(d->SocCombo->isEnabled());
  EXPECT_EQ(d->SocCombo->currentText(), "Nordic");
  d->SocCombo->setCurrentIndex(4);
  EXPECT_EQ(ZvConfig.Soc, 4u);

  d->CpuCombo->setCurrentIndex(0);  // CR16C
  EXPECT_EQ(ZvConfig.Cpu, 1u);
  EXPECT_EQ(ZvConfig.MaxAddress, 0xFFFFFFu);
  EXPECT_EQ(ZvConfig.DebugModule, 1u);
  EXPECT_EQ(ZvConfig.Soc, 0u);
  EXPECT_FALSE(d->SocCombo->isEnabled());
  EXPECT_EQ(d->SocCombo->currentText(), "Auto");
  EXPECT_EQ(d->MaxAddressEdit->text(), "FFFFFF");
  EXPECT_TRUE(d->LittleButton->isChecked());
  d->BigButton->click();
  EXPECT_EQ(ZvConfig.Endian, 1u);
  d->LittleButton->click();
  EXPECT_EQ(ZvConfig.Endian, 0u);
  Type(d->MaxAddressEdit, "1000000");
  EXPECT_EQ(ZvConfig.MaxAddress, 0x1000000u);
  EXPECT_EQ(d->MaxAddressLabel->text().toStdString(), FormatSize(0x1000000));
  Type(d->MaxAddressEdit, "");
  EXPECT_EQ(ZvConfig.MaxAddress, 0u);

  ZvConfig.Cpu = 3;  // ARM9: no entry
  d = Open(1);
  EXPECT_EQ(d->CpuCombo->currentIndex(), -1);
}

TEST_F(SetupTest, PreferencesAndPluginFoldersGoToTheirRecords) {
  ZvConfig.PollInterval = 25;
  ZvPreferences.PluginFolders = QStringList{"/a", "/b", "/c"};
  ZvPreferences.Flags &= ~kPrefReportPlugins;
  ZvSetupWindow* d = Open(3);
  EXPECT_EQ(d->PollSlider->value(), 25);
  EXPECT_EQ(d->PollLabel->text(), "25 ms");
  d->PollSlider->setValue(60);
  EXPECT_EQ(ZvConfig.PollInterval, 60);
  EXPECT_EQ(d->PollLabel->text(), "60 ms");
  ASSERT_GT(d->StyleCombo->count(), 0);
  d->StyleCombo->setCurrentIndex(d->StyleCombo->count() - 1);
  EXPECT_EQ(ZvPreferences.Style, d->StyleCombo->itemData(d->StyleCombo->count() - 1).toString());
  if (d->TextSizeCombo->count() > 1) {
    const int before = ZvPreferences.TextFont.pointSize();
    const int pick = d->TextSizeCombo->currentIndex() == 0 ? 1 : 0;
    d->TextSizeCombo->setCurrentIndex(pick);
    EXPECT_EQ(QString::asprintf("%d pt", ZvPreferences.TextFont.pointSize()), d->TextSizeCombo->itemText(pick));
    EXPECT_NE(ZvPreferences.TextFont.pointSize(), before);
  }

  d->PageList->setCurrentRow(4);
  EXPECT_FALSE(d->ShowLoadPluginProgressCheckBox->isChecked());
  d->ShowLoadPluginProgressCheckBox->click();
  EXPECT_TRUE(ZvPreferences.Flags & kPrefReportPlugins);
  ASSERT_EQ(d->FolderTree->topLevelItemCount(), 3);
  d->FolderTree->setCurrentItem(d->FolderTree->topLevelItem(2));
  d->UpButton->click();
  EXPECT_EQ(ZvPreferences.PluginFolders, (QStringList{"/a", "/c", "/b"}));
  d->FolderTree->setCurrentItem(d->FolderTree->topLevelItem(0));
  d->UpButton->click();  // the first row stays
  d->DownButton->click();
  EXPECT_EQ(ZvPreferences.PluginFolders, (QStringList{"/c", "/a", "/b"}));
  for (int i = 0; i < 3; ++i) {
    d->FolderTree->setCurrentItem(d->FolderTree->topLevelItem(0));
    d->DeleteButton->click();
  }
  EXPECT_TRUE(ZvPreferences.PluginFolders.isEmpty());
}

TEST_F(SetupTest, PluginListShowsEveryColumnWithinItsWidth) {
  // A plug-in whose description is longer than the list is wide, and one with a short one:
  // the file name and the version are shown whole, the description takes what is left.
  struct Plugin : Zv4PlugInterface {
    QString Description;
    void Info(QString& D, QString& V) override { D = Description, V = "6.08 (build 1234, 2026-12-15)"; }
    void Commands(QList<const ZvCommandDef*>&) override {}
    void Execute(int, const QList<QVariant>&) override {}
    void Notify(int) override {}
  } Long, Short;
  Long.Path = "/opt/zv4/plugins/ZvCrashLogAnalysis.so";
  Long.Description = QString("Crash log analysis for the firmware's error log, with links into the sources ").repeated(3);
  Short.Path = "/opt/zv4/plugins/ZvX.so";
  Short.Description = "X";
  const QList<Zv4PlugInterface*> Kept = LoadedPlugins;
  LoadedPlugins = {&Long, &Short};
  ZvSetupWindow* d = Open(4);
  LoadedPlugins = Kept;
  QTreeWidget* Tree = d->PluginTree;
  ASSERT_EQ(Tree->topLevelItemCount(), 2);
  QCoreApplication::processEvents();
  const int Width = Tree->viewport()->width();
  QHeaderView* Header = Tree->header();
  for (int Column : {0, 2}) {
    SCOPED_TRACE(Column);
    EXPECT_GE(Header->sectionSize(Column), static_cast<QAbstractItemView*>(Tree)->sizeHintForColumn(Column)) << "the texts are whole";
    EXPECT_LE(Header->sectionViewportPosition(Column) + Header->sectionSize(Column), Width) << "inside the list";
  }
  EXPECT_GT(Header->sectionSize(1), 0);
  EXPECT_EQ(Tree->topLevelItem(0)->toolTip(1), Long.Description);
  EXPECT_EQ(Tree->topLevelItem(0)->toolTip(0), Long.Path);
}

TEST_F(SetupTest, AdvancedTreeStoresThroughItsEditorsAndCheckBoxes) {
  ZvConfig.SdiSyncFlags = 0x4;  // "Use RDY pin" without bit 0x2
  ZvConfig.PollInterval = 33;
  const uint32_t debugFlags = ZvConfig.DebugFlags, prefFlags = ZvPreferences.Flags;
  ZvSetupWindow* d = Open(5);
  // Building the tree wrote nothing, though every row raised the change signal.
  EXPECT_EQ(ZvConfig.DebugFlags, debugFlags);
  EXPECT_EQ(ZvPreferences.Flags, prefFlags);
  EXPECT_EQ(ZvConfig.PollInterval, 33);
  QTreeWidget* tree = d->Tree;
  ASSERT_EQ(tree->topLevelItemCount(), 6);
  const char* groups[] = {"General", "SDI+", "SC14xxx", "EJTAG", "DA14xxx", "XOCD"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tree->topLevelItem(i)->text(0), groups[i]);
  auto row = [&](uint32_t Id) -> QTreeWidgetItem* {
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
      for (int r = 0; r < tree->topLevelItem(g)->childCount(); ++r)
        if (tree->topLevelItem(g)->child(r)->data(1, Qt::UserRole).toUInt() == Id) return tree->topLevelItem(g)->child(r);
    ADD_FAILURE() << Id;
    return nullptr;
  };
  EXPECT_EQ(row(7)->text(1), "Use RDY pin");

  // Check boxes. The SDI+ rows go through the debug module's own settings, which store and
  // apply them and say what is now in force.
  Capture->Clear();
  row(8)->setCheckState(1, Qt::Checked);
  EXPECT_EQ(ZvConfig.PollInterval, 1);
  EXPECT_TRUE(ZvConfig.SdiSyncFlags & 0x10);
  EXPECT_EQ(Output(), "SDI+ syncronization:\n  TCK-CLK: Disabled WARNING!\n  DMA....: Use RDY pin\n");
  row(8)->setCheckState(1, Qt::Unchecked);
  EXPECT_EQ(ZvConfig.PollInterval, 10);
  EXPECT_FALSE(ZvConfig.SdiSyncFlags & 0x10);
  Capture->Clear();
  row(6)->setCheckState(1, Qt::Checked);
  EXPECT_TRUE(ZvConfig.SdiSyncFlags & 0x1);
  EXPECT_EQ(Output(), "SDI+ syncronization:\n  TCK-CLK: Enabled\n  DMA....: Use RDY pin\n");
  Capture->Clear();
  row(5)->setCheckState(1, Qt::Checked);
  EXPECT_TRUE(ZvConfig.DebugFlags & 0x1);
  EXPECT_EQ(Output(), "SDI+ Auto Freeze is enabled.\n");
  row(2)->setCheckState(1, Qt::Checked);
  EXPECT_TRUE(ZvPreferences.Flags & kPrefKillInterruptsBeforeStep);
  row(17)->setCheckState(1, Qt::Unchecked);
  EXPECT_FALSE(ZvConfig.XocdFlags & 0x40);
  row(5)->setCheckState(1, Qt::Unchecked);
  EXPECT_FALSE(ZvConfig.DebugFlags & 0x1);
  EXPECT_NE(Output().find("SDI+ Auto Freeze is disabled.\n"), std::string::npos) << Output();

  // The delegate's editors, as a click on column 1 makes them.
  // The model index of an option's value cell.
  auto cell = [&](uint32_t Id) {
    QAbstractItemModel* m = tree->model();
    for (int g = 0; g < m->rowCount(); ++g) {
      const QModelIndex group = m->index(g, 0);
      for (int r = 0; r < m->rowCount(group); ++r) {
        const QModelIndex value = m->index(r, 1, group);
        if (value.data(Qt::UserRole).toUInt() == Id) return value;
      }
    }
    ADD_FAILURE() << Id;
    return QModelIndex();
  };
  auto edit = [&](uint32_t Id, const std::function<void(QWidget*)>& Change) {
    const QModelIndex index = cell(Id);
    QAbstractItemDelegate* delegate = tree->itemDelegate();
    QWidget* editor = delegate->createEditor(tree->viewport(), QStyleOptionViewItem(), index);
    ASSERT_TRUE(editor) << Id;
    delegate->setEditorData(editor, index);
    Change(editor);
    delegate->setModelData(editor, tree->model(), index);
    delete editor;
  };
  EXPECT_EQ(tree->itemDelegate()->createEditor(tree->viewport(), QStyleOptionViewItem(),
                                               cell(2)),
            nullptr);
  edit(7, [](QWidget* e) {
    auto* c = qobject_cast<QComboBox*>(e);
    EXPECT_EQ(c->currentIndex(), 2);
    c->setCurrentIndex(1);
  });
  EXPECT_EQ(ZvConfig.SdiSyncFlags & 0x6, 0x2);
  EXPECT_EQ(row(7)->text(1), "Use DMCR.DV flag");
  edit(1, [](QWidget* e) { qobject_cast<QComboBox*>(e)->setCurrentIndex(1); });
  EXPECT_TRUE(ZvPreferences.Flags & kPrefMakeWritable);
  ZvConfig.DebugFlags &= ~0x2u;  // automatic breakpoints off
  edit(10, [](QWidget* e) { qobject_cast<QComboBox*>(e)->setCurrentIndex(1); });
  EXPECT_TRUE(ZvConfig.DebugFlags & 0x40);
  EXPECT_TRUE(ZvConfig.DebugFlags & 0x2);  // switched back on
  edit(16, [](QWidget* e) { qobject_cast<QComboBox*>(e)->setCurrentIndex(1); });
  EXPECT_TRUE(ZvConfig.DebugFlags & 0x20000);
  edit(14, [](QWidget* e) { qobject_cast<QComboBox*>(e)->setCurrentIndex(2); });
  EXPECT_EQ(ZvConfig.EjtagSwReset, 2u);
  edit(9, [](QWidget* e) { qobject_cast<QComboBox*>(e)->setCurrentIndex(0); });
  EXPECT_EQ(ZvConfig.OwiClock, 0u);
  edit(3, [](QWidget* e) { qobject_cast<QLineEdit*>(e)->setText("go"); });
  EXPECT_EQ(ZvConfig.StartupCmd, "go");
  edit(13, [](QWidget* e) { qobject_cast<QLineEdit*>(e)->setText("abc"); });
  EXPECT_EQ(ZvConfig.EjtagBaudrate, 842400u);
  EXPECT_EQ(row(13)->text(1), "abc");  // the cell keeps the typed text until refilled
  edit(13, [](QWidget* e) { qobject_cast<QLineEdit*>(e)->setText("115200"); });
  EXPECT_EQ(ZvConfig.EjtagBaudrate, 115200u);
  edit(15, [](QWidget* e) { qobject_cast<QLineEdit*>(e)->setText("0"); });
  EXPECT_EQ(ZvConfig.XtalFreq, kDefaultCrystalHz);
  d->FillPropertyTree();
  EXPECT_EQ(row(15)->text(1), "20736000");
  EXPECT_EQ(row(3)->text(1), "go");
}

TEST_F(SetupTest, MapEditorAddsEditsOrdersAndRemovesAreasThatTheLoadThenUses) {
  ZvSetupWindow* d = Open(2);
  EXPECT_EQ(d->MapTable->rowCount(), 0);
  EXPECT_FALSE(d->RemoveButton->isEnabled());
  d->RemoveButton->click();  // no current row: nothing

  // A new entry: tab 0, "32-bit alignment", Start and End 0, Size 0; made a remapping
  // window that puts 0x30000.. onto the RAM at 0x20000000.
  WhenEditorOpens([](ZvMapEditWindow* e) {
    EXPECT_EQ(e->IdTab->currentIndex(), 0);
    EXPECT_TRUE(e->ButtonOf(2)->isChecked());
    EXPECT_EQ(e->StartEdit->text(), "0");
    EXPECT_EQ(e->SizeEdit->text(), "0");
    EXPECT_FALSE(e->OffsetEdit->isEnabled());
    e->ButtonOf(18)->click();
    EXPECT_TRUE(e->OffsetEdit->isEnabled());
    Type(e->StartEdit, "30000");
    Type(e->SizeEdit, "1000");
    EXPECT_EQ(e->EndEdit->text(), "30FFF");
    Type(e->OffsetEdit, "1FFD0000");
    EXPECT_EQ(e->OffsetEdit->text(), "+1FFD0000");
    e->buttonBox->button(QDialogButtonBox::Ok)->click();
  });
  d->AddButton->click();
  ASSERT_EQ(d->MapTable->rowCount(), 1);
  EXPECT_EQ(Row(0), (std::vector<std::string>{"Remapping", "30000", "30FFF", "1000 (" + FormatSize(0x1000) + ")",
                                               "+1FFD0000"}));

  // A second area below it comes first (the registry keeps areas by Start).
  WhenEditorOpens([](ZvMapEditWindow* e) {
    e->ButtonOf(15)->click();  // forbidden
    Type(e->StartEdit, "10000");
    Type(e->EndEdit, "10000");
    EXPECT_EQ(e->SizeEdit->text(), "0");
    e->buttonBox->button(QDialogButtonBox::Ok)->click();
  });
  d->AddButton->click();
  ASSERT_EQ(d->MapTable->rowCount(), 2);
  EXPECT_EQ(Row(0)[0], "Forbidden");
  EXPECT_EQ(Row(0)[3], "0 (" + FormatSize(0) + ")");

  // Cancel changes nothing; OK on an unchanged entry replaces it all the same.
  d->MapTable->setCurrentCell(0, 0);
  EXPECT_TRUE(d->EditButton->isEnabled());
  ZvMap* before = *MapRegistry.begin();
  WhenEditorOpens([](ZvMapEditWindow* e) {
    EXPECT_TRUE(e->ButtonOf(15)->isChecked());
    e->ButtonOf(7)->click();
    e->buttonBox->button(QDialogButtonBox::Cancel)->click();
  });
  d->EditButton->click();
  EXPECT_EQ(*MapRegistry.begin(), before);
  EXPECT_EQ((*MapRegistry.begin())->Type, 15u);

  // Edit the forbidden area into an SC144xx external flash: its End is cut to 0xFEEFFF.
  d->MapTable->setCurrentCell(0, 0);
  WhenEditorOpens([](ZvMapEditWindow* e) {
    e->IdTab->setCurrentIndex(2);  // the tab's first button applies: SC144xx internal flash
    EXPECT_EQ(e->Type, 6u);
    e->ButtonOf(7)->click();
    Type(e->EndEdit, "FFFFFF");
    EXPECT_EQ(e->EndEdit->text(), "FEEFFF");
    e->buttonBox->button(QDialogButtonBox::Ok)->click();
  });
  d->EditButton->click();
  ASSERT_EQ(d->MapTable->rowCount(), 2);
  EXPECT_EQ(Row(0)[1] + ".." + Row(0)[2], "10000..FEEFFF");
  EXPECT_EQ((*MapRegistry.begin())->Type, 7u);
  d->MapTable->setCurrentCell(0, 0);
  d->RemoveButton->click();
  ASSERT_EQ(d->MapTable->rowCount(), 1);
  EXPECT_EQ(Row(0)[0], "Remapping");

  // The load goes through the remapping area: the image at 0x30000 lands in RAM.
  const std::vector<uint8_t> bytes = PatternBytes(0x200, 7);
  SetFile(0, Folder.Write("remap.hex", IntelHex({{0x30000, bytes}})), kLoadCode | kLoadWrite);
  EXPECT_TRUE(Load()) << Output();
  EXPECT_EQ(Peek(0x20000000, 0x200), bytes);
}

// An area that would share flash with another is refused in the editor: OK shows why and
// keeps the editor open, the areas stay as they were. An area edited over its own range
// does not overlap itself.
TEST_F(SetupTest, MapEditorRefusesAFlashAreaOverAnotherAndSaysWhy) {
  ZvSetupWindow* d = Open(2);
  ASSERT_NE(MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF}), nullptr);
  ASSERT_NE(MapCreate(MapTypeAlign32, {1, 0x40000000}, {1, 0x4000FFFF}), nullptr);
  d->FillMapTable();
  ASSERT_EQ(d->MapTable->rowCount(), 2);

  d->MapTable->setCurrentCell(1, 0);
  bool refusedAndOpen = false;
  WhenEditorOpens([&refusedAndOpen](ZvMapEditWindow* e) {
    EXPECT_TRUE(e->RefusalLabel->isHidden());
    e->ButtonOf(25)->click();
    Type(e->StartEdit, "20000");
    Type(e->EndEdit, "2FFFF");
    e->buttonBox->button(QDialogButtonBox::Ok)->click();
    refusedAndOpen = e->isVisible() && !e->RefusalLabel->isHidden();
    EXPECT_EQ(e->RefusalLabel->text().toStdString(),
              "nRF5x flash 00020000..0002FFFF overlaps nRF5x flash 00000000..0003FFFF at 00020000..0002FFFF "
              "(two flash areas cannot share bytes)");
    Type(e->StartEdit, "0");
    Type(e->EndEdit, "FFFFFFFF");
    e->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(e->isVisible()) << "the whole space holds the other flash area too";
    // Beside the other flash area, the same OK takes it.
    Type(e->StartEdit, "40000");
    Type(e->SizeEdit, "40000");
    e->buttonBox->button(QDialogButtonBox::Ok)->click();
    if (e->isVisible()) {
      ADD_FAILURE() << "refused: " << e->RefusalLabel->text().toStdString();
      e->reject();
    }
  });
  d->EditButton->click();
  EXPECT_TRUE(refusedAndOpen);
  ASSERT_EQ(d->MapTable->rowCount(), 2);
  EXPECT_EQ(Row(0)[0] + " " + Row(0)[1] + ".." + Row(0)[2], "nRF5x flash 0..3FFFF");
  EXPECT_EQ(Row(1)[0] + " " + Row(1)[1] + ".." + Row(1)[2], "nRF5x flash 40000..7FFFF");

  // The first area shrunk within its own range is taken; reversed it is not.
  d->MapTable->setCurrentCell(0, 0);
  WhenEditorOpens([](ZvMapEditWindow* e) {
    Type(e->StartEdit, "1000");
    Type(e->EndEdit, "FFF");
    e->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(e->RefusalLabel->text().toStdString(), "nRF5x flash 00001000..00000FFF ends before it starts");
    Type(e->EndEdit, "3FFFF");
    e->buttonBox->button(QDialogButtonBox::Ok)->click();
    if (e->isVisible()) {
      ADD_FAILURE() << "refused: " << e->RefusalLabel->text().toStdString();
      e->reject();
    }
  });
  d->EditButton->click();
  ASSERT_EQ(d->MapTable->rowCount(), 2);
  EXPECT_EQ(Row(0)[1] + ".." + Row(0)[2], "1000..3FFFF");
}

// The editor's address and size fields are read whole: a text with something left over, a
// bare "0x" or a size that takes the area past the top changes nothing (one line says why).
TEST_F(SetupTest, MapEditorFieldsAreReadWholeOrChangeNothing) {
  ZvSetupWindow* d = Open(2);
  auto* e = new ZvMapEditWindow(d);
  e->Load(nullptr);
  Type(e->StartEdit, "30000");
  Type(e->EndEdit, "30FFF");
  ASSERT_EQ(e->Start.Value, 0x30000u);
  for (const char* text : {"20000020,8", "20000040 +8", "0x", "20000050+0x", "40000;1"}) {
    Type(e->StartEdit, text);
    EXPECT_EQ(e->Start.Value, 0x30000u) << text;
    Type(e->EndEdit, text);
    EXPECT_EQ(e->End.Value, 0x30FFFu) << text;
  }
  for (const char* size : {"zz", "0x", "FFFFFFFF", "10 0"}) {
    Type(e->SizeEdit, size);
    EXPECT_EQ(e->End.Value, 0x30FFFu) << size;
  }
  Type(e->StartEdit, "SPI:1000");
  EXPECT_EQ(e->Start.Kind, 6);
  EXPECT_EQ(e->Start.Value, 0x1000u);
  const std::string printed = Output();
  EXPECT_NE(printed.find("Memory map: Address '20000020,8': cannot read ',8'\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Memory map: 0xFFFFFFFF bytes at 30000 go past the highest address 0xFFFFFFFF\n"),
            std::string::npos)
      << printed;
  delete e;
}

TEST_F(SetupTest, MapEditorTypeButtonsSetKindsAndDefaultRanges) {
  ZvSetupWindow* d = Open(2);
  auto* e = new ZvMapEditWindow(d);
  e->Load(nullptr);
  e->ButtonOf(29)->click();  // Start's kind is 1: the typed range stays
  EXPECT_EQ(e->StartEdit->text(), "0");
  e->ButtonOf(21)->click();  // MIPS SPI: kind 6 and 0..0xFFFFFF
  EXPECT_EQ(e->Start.Kind, 6);
  EXPECT_EQ(e->End.Value, 0xFFFFFFu);
  e->ButtonOf(29)->click();  // after an SPI type: 0x90000000..0x9FFFFFFF
  EXPECT_EQ(e->Start.Kind, 1);
  EXPECT_EQ(e->Start.Value, 0x90000000u);
  EXPECT_EQ(e->End.Value, 0x9FFFFFFFu);
  e->ButtonOf(20)->click();  // DDR2 keeps a typed range of kind 1
  EXPECT_EQ(e->Start.Value, 0x90000000u);
  e->ButtonOf(18)->click();
  Type(e->OffsetEdit, "-10");
  EXPECT_EQ(e->OffsetEdit->text(), "-10");
  EXPECT_EQ(int32_t(e->Offset.Value), -0x10);
  ASSERT_TRUE(e->grab().width() > 400);
  delete e;
}

TEST_F(SetupTest, InterfacePageListsTheProbesAndTheirClocksAndReconnects) {
  ZvConfig.JtagIf = 0;
  ZvConfig.PluvoSwdFreq = 0;
  Probes[0]->With([](pvsim::ProbeModel& m) { m.Serial = 42; });
  ZvSetupWindow* d = Open(0);
  ASSERT_EQ(d->DeviceTree->topLevelItemCount(), 1);
  QTreeWidgetItem* probe = d->DeviceTree->topLevelItem(0);
  EXPECT_EQ(probe->text(0), "0042");
  EXPECT_EQ(probe->text(1), "Ready");
  EXPECT_FALSE(probe->text(2).isEmpty());
  EXPECT_TRUE(d->DevAnyButton->isChecked());
  EXPECT_TRUE(d->DevAnyButton->isEnabled());
  EXPECT_EQ(d->BoxCombo->currentText(), "Qel Pluvo/Zorvan ICE");
  EXPECT_TRUE(d->AutoCheckBox->isChecked());
  EXPECT_FALSE(d->CrystalCombo->isEnabled());
  EXPECT_EQ(LastProbeError, 0u);
  EXPECT_EQ(Probes[0]->With([](pvsim::ProbeModel& m) { return m.LedMode(); }), 1);  // reconnected, LED on

  // Manual configuration of a Cortex-M: SWD and its clock list, no reconnect yet.
  d->AutoCheckBox->setChecked(false);
  EXPECT_EQ(ZvConfig.JtagIf, 4u);
  EXPECT_EQ(d->JtagCombo->currentText(), "2-wire, SWD");
  EXPECT_EQ(d->CrystalLabel->text(), "SWCLK frequency:");
  QStringList clocks;
  for (int i = 0; i < d->CrystalCombo->count(); ++i) clocks << d->CrystalCombo->itemText(i);
  EXPECT_EQ(clocks, (QStringList{"Automatic", "16 kHz", "32 kHz", "1 MHz", "2 MHz", "3 MHz", "4 MHz", "5 MHz"}));
  // Choosing a clock stores it and reconnects: the probe gets it in block 1.
  d->CrystalCombo->setCurrentIndex(3);
  EXPECT_EQ(ZvConfig.PluvoSwdFreq, 1000000u);
  auto block1 = [&] {
    return Probes[0]->With([](pvsim::ProbeModel& m) {
      PvConfigInterface b{};
      const auto bytes = m.ConfigBlock(kPvCfgInterface);
      std::memcpy(&b, bytes.data(), std::min(bytes.size(), sizeof b));
      return b;
    });
  };
  EXPECT_EQ(block1().JtagInterface, 4u);
  EXPECT_EQ(block1().Clock, 1000000u);
  // The 1-wire list: a stored clock not in the list shows "5.184 MHz" and stays stored.
  ZvConfig.Pluvo1WireFreq = 1000000;
  d->JtagCombo->setCurrentIndex(2);
  EXPECT_EQ(ZvConfig.JtagIf, 3u);
  EXPECT_EQ(d->CrystalLabel->text(), "Crystal:");
  EXPECT_EQ(d->CrystalCombo->currentText(), "5.184 MHz");
  EXPECT_EQ(ZvConfig.Pluvo1WireFreq, 1000000u);
  d->CrystalCombo->setCurrentIndex(3);
  d->CrystalCombo->setCurrentIndex(2);
  EXPECT_EQ(ZvConfig.Pluvo1WireFreq, 518400u);  // a tenth of the crystal, units of 10 Hz

  // A second probe: "Use any device" is disabled and "Use selected device" ticked.
  StartProbe("pvsim1");
  Probes[1]->With([](pvsim::ProbeModel& m) { m.Serial = 12345; });
  std::vector<ProbeListEntry> list;
  for (int i = 0; i < 1500 && list.size() != 2; ++i) {  // a minute at most
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(20000);
    ListProbeDevices(list);
  }
  ASSERT_EQ(list.size(), 2u);
  MainWindowEvents.RefreshDeviceList();  // what events 1015 and 1033 run
  ASSERT_EQ(d->DeviceTree->topLevelItemCount(), 2);
  EXPECT_FALSE(d->DevAnyButton->isEnabled());
  EXPECT_TRUE(d->DevSelButton->isChecked());
  QTreeWidgetItem* second = d->DeviceTree->topLevelItem(0)->text(0) == "12345" ? d->DeviceTree->topLevelItem(0)
                                                                                : d->DeviceTree->topLevelItem(1);
  EXPECT_EQ(second->text(0), "12345");
  emit d->DeviceTree->itemClicked(second, 0);
  EXPECT_EQ(ZvConfig.PluvoSerial, 12345u);
  EXPECT_EQ(LastProbeError, 0u);

  // The external library page; the file filter names shared libraries.
  d->BoxCombo->setCurrentIndex(1);
  EXPECT_EQ(ZvConfig.Box, 5u);
  EXPECT_EQ(d->BoxStack->currentIndex(), 1);
  EXPECT_FALSE(d->BoxSetupButton->isVisible());
  Type(d->DllEdit, "/opt/probe/libother.so");
  EXPECT_STREQ(ZvConfig.Dll, "/opt/probe/libother.so");
  d->DllEdit->setMaxLength(1000);
  Type(d->DllEdit, QString(300, 'x'));  // too long for the field: refused
  EXPECT_STREQ(ZvConfig.Dll, "/opt/probe/libother.so");
  EXPECT_EQ(d->DllEdit->text(), "/opt/probe/libother.so");
  d->BoxCombo->setCurrentIndex(0);
  EXPECT_EQ(ZvConfig.Box, 6u);
}

TEST_F(SetupTest, AVelkProjectShowsTheProbeLibraryAndKeepsItsKind) {
  ZvConfig.Box = 255;  // read back as 6 from Zv4.ini: the same library entry
  ZvSetupWindow* d = Open(0);
  EXPECT_EQ(d->BoxCombo->currentIndex(), 0);
  EXPECT_EQ(ZvConfig.Box, 255u);
}

TEST_F(SetupTest, TheOptionsActionRunsTheDialogAndSavesZv4Ini) {
  const ZvActionHandler* handler = FindActionHandler("actionOptions");
  ASSERT_TRUE(handler);
  int finished = 0;
  MainWindowEvents.FinishLoad.Add([&] { ++finished; });
  ZvConfig.Cpu = 6;
  const uint32_t flags = ZvPreferences.Flags;
  QTimer::singleShot(0, [] {
    ZvSetupWindow* d = ZvSetupWindow::Instance();
    ASSERT_TRUE(d);
    d->PageList->setCurrentRow(1);
    d->CpuCombo->setCurrentIndex(5);  // Xtensa
    d->PageList->setCurrentRow(5);
    d->Tree->topLevelItem(0)->child(1)->setCheckState(1, Qt::Checked);  // kill interrupts
    d->close();  // the window's close button keeps every change
  });
  (*handler)();
  EXPECT_EQ(ZvSetupWindow::Instance(), nullptr);
  EXPECT_EQ(ZvSetupWindow::LastPageRow(), 5);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(ZvPreferences.Flags, flags | kPrefKillInterruptsBeforeStep);
  // The per-user store takes the record when the program ends.
  SaveUserSettings();
  QSettings store(QSettings::IniFormat, QSettings::UserScope, kStoreOrganization, kStoreApplication);
  EXPECT_EQ(store.value("Preferences/Flags").toUInt(), flags | kPrefKillInterruptsBeforeStep);
  QSettings ini("Zv4.ini", QSettings::IniFormat);
  EXPECT_EQ(ini.value("CPU/Cpu").toUInt(), 8u);
  EXPECT_EQ(ini.value("Debug/DebugModule").toUInt(), 7u);
  EXPECT_EQ(Probes[0]->With([](pvsim::ProbeModel& m) { return m.LedMode(); }), 0);  // LED off afterwards
}

TEST_F(SetupTest, TheSetupButtonRunsTheProbeLibrarysDialogAfterwardsAndReconnects) {
  const ZvActionHandler* handler = FindActionHandler("actionOptions");
  ASSERT_TRUE(handler);
  bool probeDialog = false;
  QTimer::singleShot(0, [] {
    ZvSetupWindow* d = ZvSetupWindow::Instance();
    ASSERT_TRUE(d);
    d->PageList->setCurrentRow(0);
    ASSERT_TRUE(d->BoxSetupButton->isVisibleTo(d));  // the library offers its dialog
    d->BoxSetupButton->click();
  });
  // The probe library's own dialog follows once the Setup dialog is gone.
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w->objectName() != "PvSetupDialog") return;
    auto* list = w->findChild<QTreeWidget*>("DeviceList");
    if (list->topLevelItemCount() != 1) return;
    poll.stop();
    probeDialog = true;
    EXPECT_EQ(ZvSetupWindow::Instance(), nullptr);
    w->findChild<QRadioButton*>("AnyButton")->click();
    w->findChild<QPushButton*>("OkButton")->click();
  });
  poll.start();
  ZvConfig.PluvoSerial = 4096;
  (*handler)();
  EXPECT_TRUE(probeDialog);
  EXPECT_EQ(ZvConfig.PluvoSerial, 0xFFFFFFFFu);  // the choice made there
  EXPECT_EQ(LastProbeError, 0u);                 // and the target reconnected
  EXPECT_TRUE(QFile::exists("Zv4.ini"));
}
