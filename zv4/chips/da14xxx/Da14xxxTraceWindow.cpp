/*
 * Shows the SoC trace in a tree window and registers the "8t" command that opens it. One image and
 * its packets are held at file scope: Load refills both from the target or from a file, and
 * FillTree turns them into tree items and a text copy. A check box only runs FillTree again on the
 * data already held, while Refresh repeats Load with the same source. Without a path, the command
 * checks that tracing is enabled before it touches a window.
 */
#include "Da14xxxTraceWindow.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Da14xxxChip.h"
#include "JobOutput.h"
#include "SafeFile.h"
#include "Da14xxxHooks.h"
#include "Da14xxxWindowSupport.h"
#include "ZvCommandHooks.h"
#include "ZvCommandTable.h"
#include "ZvFocus.h"
#include "ZvForms.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"

namespace {

// Set by the constructor and cleared by the destructor; DisplayDa14xxxTrace reuses this window
// instead of opening a second one.
ZvDa14xxxTraceWindow* Instance = nullptr;
SocTraceImage Image;
std::vector<SocTracePacket> Packets;

// Qt leaves item types from 1000 up to applications. The double-click handler tests this value
// before it casts to TraceTreeItem.
constexpr int kTraceItemType = 1000;

// A row with the code location a double click shows (Space 0: none).
class TraceTreeItem : public QTreeWidgetItem {
 public:
  explicit TraceTreeItem(const SocTraceRow& Row) : QTreeWidgetItem(kTraceItemType), Space(Row.Space), Address(Row.Address) {
    // Same order as the header labels set in the constructor; FillTree hides columns 0 and 1 by
    // number.
    const std::string* Texts[] = {&Row.Index, &Row.Record, &Row.Type, &Row.Decoding, &Row.Data};
    for (int i = 0; i < 5; ++i) setText(i, QString::fromStdString(*Texts[i]));
  }
  int32_t Space;
  uint32_t Address;
  uint32_t Instructions = 0;
};

std::string SymbolText(uint32_t Address) {
  char Text[kSymbolTextMax + 4] = {};
  FormatSymbolAt(Text, 1, Address, nullptr);
  return Text;
}

// The object name is what connectSlotsByName matches: "IndexCheckBox" leads to
// on_IndexCheckBox_clicked. Renaming one without the other loses the connection.
QCheckBox* CheckBox(const char* Name, const char* Text) {
  auto* Box = new QCheckBox(Text);
  Box->setObjectName(Name);
  return Box;
}

QPushButton* Button(const char* Name, const char* Text) {
  auto* B = new QPushButton(Text);
  B->setObjectName(Name);
  return B;
}

}  // namespace

ZvDa14xxxTraceWindow* Da14xxxTraceWindow() { return Instance; }
const SocTraceImage& Da14xxxTraceImage() { return Image; }
// The reference stays valid, but its contents are replaced by each Load and emptied when the
// window is destroyed.
const std::vector<SocTracePacket>& Da14xxxTracePackets() { return Packets; }

ZvDa14xxxTraceWindow::ZvDa14xxxTraceWindow() {
  Instance = this;
  setObjectName("ZvDa14xxxTraceWindow");
  // Closing deletes the window, so the destructor has to reset Instance and the next command
  // creates a new one.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Trace");
  resize(512, 500);

  Group = new QGroupBox;
  IndexCheckBox = CheckBox("IndexCheckBox", "Show index");
  RecordsCheckBox = CheckBox("RecordsCheckBox", "Show raw trace records");
  BubbleCheckBox = CheckBox("BubbleCheckBox", "Show bubbles");
  RefreshButton = Button("RefreshButton", "Refresh");
  CloseButton = Button("CloseButton", "&Close");
  auto* Boxes = new QVBoxLayout;
  Boxes->addWidget(IndexCheckBox);
  Boxes->addWidget(RecordsCheckBox);
  Boxes->addWidget(BubbleCheckBox);
  auto* Buttons = new QVBoxLayout;
  Buttons->addWidget(RefreshButton);
  Buttons->addWidget(CloseButton);
  auto* GroupLayout = new QHBoxLayout(Group);
  GroupLayout->addLayout(Boxes);
  GroupLayout->addStretch();
  GroupLayout->addLayout(Buttons);

  Tree = new QTreeWidget;
  Tree->setObjectName("Tree");
  Tree->setHeaderLabels({"Index", "Record", "Type", "Decoding", "Data"});
  Tree->setHeaderHidden(false);
  Tree->setRootIsDecorated(false);
  Tree->setUniformRowHeights(true);
  Tree->setFont(ZvPreferences.TextFont);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Group);
  Layout->addWidget(Tree, 1);

  // Has to come last: it searches the children of this window, and the widgets become children
  // only through the layouts above.
  QMetaObject::connectSlotsByName(this);
}

ZvDa14xxxTraceWindow::~ZvDa14xxxTraceWindow() {
  Packets.clear();
  if (Instance == this) Instance = nullptr;
  RaiseOutputAfterClose();
}

// An empty path means the target. The path is kept so that Refresh can read the same source again.
void ZvDa14xxxTraceWindow::Load(const QString& NewPath) {
  Path = NewPath;
  std::memset(&Image, 0, sizeof Image);
  if (Path.isEmpty()) {
    // A trace that could not be read whole is neither shown nor kept as a file.
    if (!ReadTraceFromTarget(Image, GetDa14xxxTraceClock())) {
      ZvPrint("Error: the trace could not be read from the target.\n");
      // A failed read can leave Ctrl, Head and part of the buffer filled in, which UnpackTrace
      // would show as a trace.
      std::memset(&Image, 0, sizeof Image);
    } else {
      // The result is not needed: a failure prints its own message, and the rows are shown anyway.
      WriteTraceFile(Image, kTraceBinFile);
    }
    setWindowTitle(QString::asprintf("Trace 0x%X", Image.Address));
  } else if (ReadTraceFile(Image, Path.toLocal8Bit().constData())) {
    setWindowTitle("Trace \"" + Path + "\"");
  }
  // Also run after a failure: a zeroed image has no entries, so the old rows disappear.
  Packets = UnpackTrace(Image);
  FillTree();
}

void ZvDa14xxxTraceWindow::FillTree() {
  // The text file is a copy of the rows; when it cannot be made the rows still show.
  // Through the one file helper: no link followed, a new file renamed over the name.
  // A trace read from a file is never written over by its own text (by whatever name).
  int Err = Path.isEmpty() ? 0 : jobfile::CheckJobOutput(kTraceTextFile, Path.toLocal8Bit().toStdString());
  // Only the clash with the loaded file prevents writing; for other errors of the check, opening
  // the file is still tried.
  if (Err != jobfile::kOutputIsInput) Err = 0;
  std::string Notice;
  std::FILE* Text = Err ? nullptr : safefile::OpenFileStream(kTraceTextFile, &Err, &Notice);
  if (!Notice.empty()) ZvPrint("%s: %s.\n", kTraceTextFile, Notice.c_str());
  auto Write = [&](const std::string& Line) {
    if (Text) std::fputs(Line.c_str(), Text);
  };
  Write(TraceTextHead(Image));
  const uint32_t Flags = ZvPreferences.TraceFlags;
  // setChecked emits toggled but not clicked, so the slots below do not run and FillTree is not
  // entered again.
  IndexCheckBox->setChecked(Flags & kTraceShowIndex);
  RecordsCheckBox->setChecked(Flags & kTraceShowRecords);
  BubbleCheckBox->setChecked(Flags & kTraceShowBubbles);
  Tree->clear();
  Tree->setColumnHidden(0, !(Flags & kTraceShowIndex));
  Tree->setColumnHidden(1, !(Flags & kTraceShowRecords));
  QList<QTreeWidgetItem*> Items;
  for (const SocTraceRow& Row : TraceRows(Image, Packets, Flags, SymbolText)) {
    Items.append(new TraceTreeItem(Row));
    // The text line carries index and record even while their columns are hidden in the tree.
    Write(TraceTextLine(Row));
  }
  // Buffered text may reach the disk only here, so a full disk can first show up as a failing
  // fclose.
  if (Text && std::fclose(Text) != 0) Err = errno;
  if (Err == jobfile::kOutputIsInput)
    ZvPrint("Cannot write %s: %s\n", kTraceTextFile, jobfile::JobOutputErrorText(Err).c_str());
  else if (Err)
    ZvPrint("Cannot write %s: %s\n", kTraceTextFile, safefile::FailureText(Err).c_str());
  // Added in one call rather than row by row; the tree then owns the items.
  Tree->addTopLevelItems(Items);
  for (int c = 0; c < 4; ++c) Tree->resizeColumnToContents(c);
  // The rows run from oldest to newest, so the end of the trace is what shows first.
  Tree->scrollToBottom();
}

void ZvDa14xxxTraceWindow::SetFlag(uint32_t Bit, bool On) {
  // Changes the shared preference, so the choice also holds for a window opened later.
  ZvPreferences.TraceFlags = On ? ZvPreferences.TraceFlags | Bit : ZvPreferences.TraceFlags & ~Bit;
  FillTree();
}

void ZvDa14xxxTraceWindow::on_RefreshButton_clicked() { Load(Path); }
void ZvDa14xxxTraceWindow::on_IndexCheckBox_clicked() { SetFlag(kTraceShowIndex, IndexCheckBox->isChecked()); }
void ZvDa14xxxTraceWindow::on_RecordsCheckBox_clicked() { SetFlag(kTraceShowRecords, RecordsCheckBox->isChecked()); }
void ZvDa14xxxTraceWindow::on_BubbleCheckBox_clicked() { SetFlag(kTraceShowBubbles, BubbleCheckBox->isChecked()); }
void ZvDa14xxxTraceWindow::on_CloseButton_clicked() { ZvCloseForm(this); }

void ZvDa14xxxTraceWindow::on_Tree_itemDoubleClicked(QTreeWidgetItem* Item, int) {
  auto* Row = Item && Item->type() == kTraceItemType ? static_cast<TraceTreeItem*>(Item) : nullptr;
  // Only ARM flow rows carry a Space other than 0; a double click on other rows does nothing.
  if (!Row || !Row->Space) return;
  ZvNotifyFocusRange(int(FocusSender::Other), int(FocusType::Double), CpuLocation{Row->Space, Row->Address},
                     CpuLocation{0, 0}, true);
}

void DisplayDa14xxxTrace(const QString& Path) {
  if (!Path.isEmpty()) {
    if (!QFileInfo::exists(Path)) ZvPrint("File \"%s\" not found.\n", Path.toLocal8Bit().constData());
  } else {
    uint32_t Ctrl = 0;
    if (!DaRead32(kTraceCtrlReg, &Ctrl)) {
      ZvPrint("Trace state not known (TRACE_CTRL_REG=?\?)\n");
      return;
    }
    // One set bit of the low five is enough. Returning here leaves a window that is already open,
    // and its trace, as they were.
    if (!(Ctrl & kTraceEnableMask)) {
      ZvPrint("Trace not enabled (TRACE_CTRL_REG=0x%04X)\n", Ctrl);
      return;
    }
  }
  if (Instance) {
    ActivateChipWindow(Instance);
  } else if (!ShowChipWindow(new ZvDa14xxxTraceWindow)) {
    return;
  }
  // Instance is set on both paths, since the constructor of a new window stores itself there.
  Instance->Load(Path);
}

// The first argument is the path of a saved trace; without arguments the trace is read from the
// target.
ZV_COMPONENT(Da14xxxTrace, kLayerViews) {
  AddCommandHandler(ChipCommandName("8t", ChipFamily::Da14xxx).c_str(), [](const ZvCommandArgs& Args) {
    DisplayDa14xxxTrace(Args.isEmpty() ? QString() : Args[0].toString());
  });
}
