// PC sampling (see PcSampling.h).
#include "PcSampling.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "ProbeBinding.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "ZvConfig.h"
#include "ZvForms.h"
#include "ZvOutputWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"
#include "ZvWidgets.h"

namespace {
// Counts program counter samples from the target and shows the totals per function in a single
// window, whose address Instance holds. Run clears the counts and adds a poll entry; each poll
// round then fetches a batch into Counts, while a one-second timer updates the labels and checks
// the time limit. The Stop button and both limits end a run through the same slot, which removes
// the poll entry and builds the tree. Symbols are looked up only at that point, not while
// sampling. The rate and the limits live in ZvConfig, where the controls write them.
ZvPcSamplingWindow* Instance = nullptr;
}  // namespace

// Null while no sampling window exists.
ZvPcSamplingWindow* PcSamplingWindow() { return Instance; }

// A new address starts at 0 in the map, so its first sample makes it 1. The map's address order is
// what PcsBuildRows relies on for grouping.
void PcsAddSamples(std::map<uint32_t, uint32_t>& Counts, const uint32_t* Pcs, uint32_t Count) {
  for (uint32_t i = 0; i < Count; ++i) ++Counts[Pcs[i]];
}

// Walks the addresses in ascending order and joins neighbours that have the same symbol. Three
// samples at the start of f and one at offset 4 give one row with Count 4 and the address texts
// "f" and "f+0x4"; with 8 samples in all its Percent is 50.
std::vector<PcsFunctionRow> PcsBuildRows(const std::map<uint32_t, uint32_t>& Counts, uint32_t Samples) {
  std::vector<PcsFunctionRow> Rows;
  const SdbSymbol* Current = nullptr;
  for (auto [Pc, Count] : Counts) {
    uint32_t Offset = 0;
    const SdbSymbol* Symbol = FindSymbolAt(1, Pc, &Offset).Get<SdbSymbol>();
    // An address without a symbol gets a row of its own, even next to another such address. It
    // also sets Current to null, so the next address with a symbol opens a new row.
    if (!Symbol || Symbol != Current || Rows.empty()) {
      PcsFunctionRow Row;
      Row.Address = Symbol ? Symbol->Value : Pc;
      Row.Function = Symbol ? SdbSymbolName(Symbol, false) : "";
      Row.Count = 0;
      Rows.push_back(Row);
      Current = Symbol;
    }
    // Taken after push_back, which may move the rows and leave an earlier reference dangling.
    PcsFunctionRow& Row = Rows.back();
    Row.Count += Count;
    // The whole name, however long, as the function row shows it.
    std::string Text;
    if (Symbol) {
      Text = Row.Function;
      if (Offset) {
        char Buffer[16];
        std::snprintf(Buffer, sizeof Buffer, "+0x%X", Offset);
        Text += Buffer;
      }
    }
    Row.Pcs.push_back({Pc, Count, Text});
  }
  // Waits for the end of the loop because a row's Count is complete only then. Without samples the
  // share is 0 rather than a division by zero.
  for (PcsFunctionRow& Row : Rows) Row.Percent = Samples ? 100.0 / Samples * Row.Count : 0;
  return Rows;
}

// PerSecond is the gain since the last update, a true rate because the timer fires every 1000 ms.
// Only the total gets the locale's digit grouping.
std::string PcsSamplesText(uint32_t Samples, uint32_t PerSecond) {
  return QLocale().toString(Samples).toStdString() + " (" + std::to_string(PerSecond) + "/sec)";
}

// 3725000 ms gives 3725 s and so "1:02:05". Hours are not wrapped at 24.
std::string PcsTimeText(int64_t Ms) {
  char Text[32];
  const uint64_t S = uint64_t(Ms) / 1000;
  std::snprintf(Text, sizeof Text, "%u:%02u:%02u", unsigned(S / 3600), unsigned(S / 60 % 60), unsigned(S % 60));
  return Text;
}

// Reckons 4 bytes per sample: 256 samples give "1.0KB" and 524288 give "2.00MB". Exactly 1024 KB
// still reads "1024.0KB", as the comparison is strict.
std::string PcsSizeText(uint32_t Samples) {
  char Text[32];
  const double K = double(Samples) * 4 / 1024;
  if (K > 1024)
    std::snprintf(Text, sizeof Text, "%.2fMB", K / 1024);
  else
    std::snprintf(Text, sizeof Text, "%.1fKB", K);
  return Text;
}

// The indices follow the entries of RateCombo, and PcsRateOfIndex is the way back, so all three
// must change together. A rate that is not listed selects index 2, 1000/s.
int PcsRateIndex(uint32_t Rate) {
  switch (Rate) {
    case 0: return 0;
    case 2000: return 1;
    case 500: return 3;
    case 100: return 4;
    default: return 2;
  }
}

// An index outside the table, such as the -1 of a combo box with no selection, gives 1000.
uint32_t PcsRateOfIndex(int Index) {
  static const uint32_t kRates[5] = {0, 2000, 1000, 500, 100};
  return Index >= 0 && Index < 5 ? kRates[Index] : 1000;
}

// Compares the numeric columns by value, since as text "10" would sort before "9". A decimal count
// read in base 16 keeps its order up to eight digits: 9 and 10 become 9 and 16. An item outside a
// tree is compared by column 0.
bool PcsParentItem::operator<(const QTreeWidgetItem& Other) const {
  const int Column = treeWidget() ? treeWidget()->sortColumn() : 0;
  if (Column == 0 || Column == 2) return text(Column).toUInt(nullptr, 16) < Other.text(Column).toUInt(nullptr, 16);
  if (Column == 1) return text(1).toDouble() < Other.text(1).toDouble();
  return text(Column) < Other.text(Column);
}

// ---- the window

ZvPcSamplingWindow::ZvPcSamplingWindow() {
  Instance = this;
  setObjectName("ZvPcSamplingWindow");
  setWindowTitle("PC Sampling");
  // Closing deletes the window, so the destructor is the place where the poll entry and Instance
  // are cleared.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(467, 368);

  auto* Group = new QGroupBox;
  auto* Values = new QFormLayout;
  // Value is a reference to the member pointer, so the call sets the member that UpdateProgress
  // writes to later.
  auto Pair = [&](const char* Name, const char* Caption, QLabel*& Value, const char* ValueName) {
    auto* L = new QLabel(Caption);
    L->setObjectName(Name);
    Value = new QLabel("-");
    Value->setObjectName(ValueName);
    Values->addRow(L, Value);
  };
  Pair("sSampleLabel", "Samples:", SamplesLabel, "SamplesLabel");
  Pair("sSizeLabel", "Size:", SizeLabel, "SizeLabel");
  Pair("sTimeLabel", "Time:", TimeLabel, "TimeLabel");
  auto* Grid = new QGridLayout;
  RateCombo = new QComboBox;
  RateCombo->setObjectName("RateCombo");
  RateCombo->addItems({"Max", "2000/s", "1000/s", "500/s", "100/s"});
  TimeSpinBox = new QSpinBox;
  TimeSpinBox->setObjectName("TimeSpinBox");
  TimeSpinBox->setRange(1, 480);
  TimeSpinBox->setSingleStep(10);
  TimeSpinBox->setSuffix("min");
  SizeSpinBox = new QSpinBox;
  SizeSpinBox->setObjectName("SizeSpinBox");
  SizeSpinBox->setRange(1, 2048);
  SizeSpinBox->setSingleStep(10);
  SizeSpinBox->setSuffix("MB");
  RunButton = new QPushButton("Run");
  RunButton->setObjectName("RunButton");
  StopButton = new QPushButton("Stop");
  StopButton->setObjectName("StopButton");
  CloseButton = new QPushButton("&Close");
  CloseButton->setObjectName("CloseButton");
  Grid->addWidget(new QLabel("Rate:"), 0, 0);
  Grid->addWidget(RateCombo, 0, 1);
  Grid->addWidget(RunButton, 0, 2);
  Grid->addWidget(new QLabel("Stop after:"), 1, 0);
  Grid->addWidget(TimeSpinBox, 1, 1);
  Grid->addWidget(StopButton, 1, 2);
  Grid->addWidget(new QLabel("Stop after:"), 2, 0);
  Grid->addWidget(SizeSpinBox, 2, 1);
  Grid->addWidget(CloseButton, 2, 2);
  auto* Top = new QHBoxLayout(Group);
  Top->addLayout(Values, 1);
  Top->addLayout(Grid);

  Tree = new QTreeWidget;
  Tree->setObjectName("Tree");
  Tree->setHeaderLabels({"Count    ", " Percent", " Address", "Function"});
  Tree->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  Tree->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  Tree->setRootIsDecorated(true);
  Tree->setFont(ZvPreferences.TextFont);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Group);
  Layout->addWidget(Tree, 1);
  setTabOrder(CloseButton, Tree);
  setTabOrder(Tree, RateCombo);
  setTabOrder(RateCombo, TimeSpinBox);
  setTabOrder(TimeSpinBox, SizeSpinBox);
  setTabOrder(SizeSpinBox, RunButton);
  setTabOrder(RunButton, StopButton);

  // An enabled Stop button doubles as the sign that a run is on; UpdateProgress and the stop slot
  // both test it.
  StopButton->setEnabled(false);
  Progress.setInterval(1000);
  connect(&Progress, &QTimer::timeout, this, &ZvPcSamplingWindow::UpdateProgress);
  ContextMenu = new QMenu(this);
  auto* Expand = new QAction("Expand All", this);
  auto* Collapse = new QAction("Collapse All", this);
  auto* Copy = new QAction("Copy to Clipboard", this);
  Copy->setShortcut(QKeySequence::Copy);
  // Limits the shortcut to the moments when the tree has the focus, which also requires the action
  // to be added to the tree itself.
  Copy->setShortcutContext(Qt::WidgetShortcut);
  for (QAction* A : {Expand, Collapse, Copy}) {
    Tree->addAction(A);
    ContextMenu->addAction(A);
  }
  connect(Expand, &QAction::triggered, this, &ZvPcSamplingWindow::ExpandAll);
  connect(Collapse, &QAction::triggered, this, &ZvPcSamplingWindow::CollapseAll);
  connect(Copy, &QAction::triggered, this, &ZvPcSamplingWindow::Copy2Clipboard);
  Tree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Tree, &QWidget::customContextMenuRequested, this, &ZvPcSamplingWindow::CustomContextMenuRequested);

  // The settings are loaded before the on_ slots are connected, so neither this nor the setup
  // above writes to ZvConfig. With the slots connected earlier, filling the combo box would select
  // entry 0 and overwrite the configured rate.
  RateCombo->setCurrentIndex(PcsRateIndex(ZvConfig.PcSamplingRate));
  TimeSpinBox->setValue(int(ZvConfig.PcSamplingStopMinutes));
  SizeSpinBox->setValue(int(ZvConfig.PcSamplingStopMegaBytes));
  CompactLayouts(this, 6, 3);
  // Finds the slots' widgets by object name, as on_RunButton_clicked finds "RunButton". The
  // widgets must be named and placed in the window by now, and a rename must cover the slot too.
  QMetaObject::connectSlotsByName(this);
}

ZvPcSamplingWindow::~ZvPcSamplingWindow() {
  // The poll entry holds a bare pointer to this window; a round after the deletion would call
  // Fetch on freed memory.
  RemovePollEntry(this, &PcSamplingPollCallback);
  Progress.stop();
  if (Instance == this) Instance = nullptr;
  if (OutputWindow) ZvRaiseWindow(OutputWindow);
}

void ZvPcSamplingWindow::on_RateCombo_currentIndexChanged(int Index) { ZvConfig.PcSamplingRate = PcsRateOfIndex(Index); }
void ZvPcSamplingWindow::on_TimeSpinBox_valueChanged(int V) { ZvConfig.PcSamplingStopMinutes = uint32_t(V); }
void ZvPcSamplingWindow::on_SizeSpinBox_valueChanged(int V) { ZvConfig.PcSamplingStopMegaBytes = uint32_t(V); }

// Locks the settings for the run, because the rate and the minutes are read from ZvConfig again
// each time, while Limit is fixed here. The tree keeps the previous result until the stop.
void ZvPcSamplingWindow::on_RunButton_clicked() {
  for (QWidget* W : {static_cast<QWidget*>(RunButton), static_cast<QWidget*>(RateCombo),
                     static_cast<QWidget*>(TimeSpinBox), static_cast<QWidget*>(SizeSpinBox)})
    W->setEnabled(false);
  StopButton->setEnabled(true);
  Samples = LastSamples = 0;
  Limit = ZvConfig.PcSamplingStopMegaBytes * kPcsSamplesPerMegaByte;
  Counts.clear();
  StopQueued = false;
  // A second entry for the same window would fetch twice per round.
  if (!FindPollEntry(this, &PcSamplingPollCallback)) AddPollEntry(this, &PcSamplingPollCallback);
  Time.start();
  Progress.start();
  UpdateProgress();
}

// Fetch runs inside a poll round, and the stop slot removes the poll entry, so the call is left to
// the event loop. StopQueued keeps further rounds and timer ticks from posting more stops before
// it runs.
void ZvPcSamplingWindow::QueueStop() {
  if (StopQueued) return;
  StopQueued = true;
  QMetaObject::invokeMethod(this, &ZvPcSamplingWindow::on_StopButton_clicked, Qt::QueuedConnection);
}

void ZvPcSamplingWindow::Fetch() {
  uint32_t Buffer[kPcsBuffer];
  // Goes in as the room in Buffer and comes back as the number of samples. The cap below keeps
  // PcsAddSamples within the array.
  uint32_t Count = kPcsBuffer;
  PifPcSampling(ZvConfig.PcSamplingRate, &Count, Buffer);
  if (Count > kPcsBuffer) Count = kPcsBuffer;
  PcsAddSamples(Counts, Buffer, Count);
  Samples += Count;
  // Batches are counted whole, so Samples can pass Limit, and further rounds may add to it until
  // the queued stop runs.
  if (Samples >= Limit) QueueStop();
}

void PcSamplingPollCallback(void* Context, int) { static_cast<ZvPcSamplingWindow*>(Context)->Fetch(); }

// Elapsed time is cut to whole minutes before the check, so a limit of 1 is met at 60000 ms and
// not at 59999.
void ZvPcSamplingWindow::UpdateProgress() {
  SamplesLabel->setText(QString::fromStdString(PcsSamplesText(Samples, Samples - LastSamples)));
  LastSamples = Samples;
  const int64_t Ms = Time.isValid() ? Time.elapsed() : 0;
  TimeLabel->setText(QString::fromStdString(PcsTimeText(Ms)));
  // One check: the queued stop disables the button only when it runs.
  if (StopButton->isEnabled() && uint64_t(Ms) / 60000 >= ZvConfig.PcSamplingStopMinutes) QueueStop();
  SizeLabel->setText(QString::fromStdString(PcsSizeText(Samples)));
}

void ZvPcSamplingWindow::on_StopButton_clicked() {
  StopQueued = false;
  // A stop still queued when the user has already pressed the button ends here, and the tree is
  // not built a second time.
  if (!StopButton->isEnabled()) return;
  for (QWidget* W : {static_cast<QWidget*>(RunButton), static_cast<QWidget*>(RateCombo),
                     static_cast<QWidget*>(TimeSpinBox), static_cast<QWidget*>(SizeSpinBox)})
    W->setEnabled(true);
  // Comes before UpdateProgress, whose time check would otherwise queue another stop.
  StopButton->setEnabled(false);
  RemovePollEntry(this, &PcSamplingPollCallback);
  Progress.stop();
  UpdateProgress();
  BuildPcsTree();
}

void ZvPcSamplingWindow::BuildPcsTree() {
  Tree->setUpdatesEnabled(false);
  // With sorting on, items could change their places while their texts are still being set.
  Tree->setSortingEnabled(false);
  Tree->clear();
  for (const PcsFunctionRow& Row : PcsBuildRows(Counts, Samples)) {
    auto* Item = new PcsParentItem(Tree);
    Item->setText(0, QString::number(Row.Count));
    Item->setText(1, QString::asprintf("%.4f", Row.Percent));
    Item->setText(2, QString::asprintf("%X", Row.Address));
    Item->setText(3, QString::fromStdString(Row.Function));
    Item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    Item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    for (const PcsPcRow& Pc : Row.Pcs) {
      auto* Child = new QTreeWidgetItem(Item);
      // Column 1 is left empty, as the percentage is given per function only.
      Child->setText(0, QString::number(Pc.Count));
      Child->setText(2, QString::asprintf("%X", Pc.Pc));
      Child->setText(3, QString::fromStdString(Pc.Function));
      Child->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
  }
  for (int Column = 0; Column < 3; ++Column) Tree->resizeColumnToContents(Column);
  Tree->setSortingEnabled(true);
  Tree->sortByColumn(0, Qt::DescendingOrder);
  Tree->setUpdatesEnabled(true);
}

void ZvPcSamplingWindow::CustomContextMenuRequested(const QPoint& At) {
  ContextMenu->popup(Tree->viewport()->mapToGlobal(At));
}

void ZvPcSamplingWindow::ExpandAll() {
  for (int i = 0; i < Tree->topLevelItemCount(); ++i) Tree->topLevelItem(i)->setExpanded(true);
}

void ZvPcSamplingWindow::CollapseAll() {
  for (int i = 0; i < Tree->topLevelItemCount(); ++i) Tree->topLevelItem(i)->setExpanded(false);
}

// Follows the screen: the current sort order, with address rows only under expanded functions.
// Their indent of 2 plus a count of 8 characters equals the 10 of a function row, so the columns
// line up.
QString ZvPcSamplingWindow::ClipboardText() const {
  QString Text = "Samples: " + SamplesLabel->text() + "\nTime: " + TimeLabel->text() + "\n\n";
  auto Line = [](const QTreeWidgetItem* I) {
    return I->text(1).rightJustified(7) + " " + I->text(2).rightJustified(8) + " " + I->text(3) + "\n";
  };

  for (int i = 0; i < Tree->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* Item = Tree->topLevelItem(i);
    Text += Item->text(0).leftJustified(10) + Line(Item);
    if (Item->isExpanded())
      for (int k = 0; k < Item->childCount(); ++k)
        Text += "  " + Item->child(k)->text(0).leftJustified(8) + Line(Item->child(k));
  }
  return Text;
}

void ZvPcSamplingWindow::Copy2Clipboard() { QApplication::clipboard()->setText(ClipboardText()); }

void ZvPcSamplingWindow::on_CloseButton_clicked() { ZvCloseForm(this); }

// Returns null when the configured module or box is not accepted or there is no MDI area. An open
// window is only brought to the front, so a run in progress goes on undisturbed.
ZvPcSamplingWindow* OpenPcSamplingWindow() {
  if (ZvConfig.DebugModule != 5 && ZvConfig.DebugModule != 6) {
    ZvPrint("This command is not available for current CPU.\n");
    return nullptr;
  }
  if (ZvConfig.Box != 6 && ZvConfig.Box != 255) {
    ZvPrint("This command is not available for current ICE.\n");
    return nullptr;
  }
  if (Instance) {
    BringFormToFront(Instance);
    return Instance;
  }
  QMdiArea* Area = FormArea();
  if (!Area) return nullptr;
  auto* Window = new ZvPcSamplingWindow;
  Window->SubWindow = AddFormToArea(Area, Window);
  return Window;
}

ZV_COMPONENT(PcSamplingWindow, kLayerViews) {
  AddCommandHandler("vp", [](const ZvCommandArgs&) { OpenPcSamplingWindow(); });
}
