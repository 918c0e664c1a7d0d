// The find-pattern window (see FindPatternWindow.h).
#include "FindPatternWindow.h"

#include <QAbstractItemDelegate>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "OutsideTextView.h"
#include "Sdb.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvFlashMonitor.h"
#include "ZvFocus.h"
#include "ZvForms.h"
#include "ZvHelpers.h"
#include "ZvUtility.h"
#include "ZvOutputWindow.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"
#include "ZvWatchItem.h"
#include "ZvWidgets.h"

namespace {

// Runs a pattern search over a list of target memory areas and shows the matches in a form of the
// MDI area. The pattern and the areas live in ZvConfig; the widgets edit that record, and
// RefreshAreas brings the tree in line with it. Start checks the areas and creates Search, then a
// single-shot timer calls FindTimeout, which does one step, adds the new rows and arms the timer
// again until the search ends or Stop is pressed. Search is non-null only while a search runs, and
// UpdateStart relies on that. Instance points to the open window and is cleared by its destructor.
ZvFindPatternWindow* Instance = nullptr;

// Qt leaves item types from 1000 (QTreeWidgetItem::UserType) upwards to applications.
constexpr int kMatchItemType = 1000;

// One match: its location and the symbol text there.
class ZvFindPatternItem : public QTreeWidgetItem {
 public:
  ZvFindPatternItem(int32_t Kind, uint32_t Address) : QTreeWidgetItem(kMatchItemType), Location(Kind, Address) {
    // Zeroed, so the buffer is a valid empty string before FormatSymbolAt runs.
    char Symbol[kSymbolTextMax + 1] = {};
    FormatSymbolAt(Symbol, Kind, Address, nullptr);
    SymbolText = Symbol;
    setText(0, QString::fromLatin1(Location.Text(true)));
    setText(1, QString::fromStdString(SymbolText));
  }
  SdbLocation Location;
  // ActionAddWatch hands this text on; when it is empty, no watch is added for the match.
  std::string SymbolText;
};

// fromLatin1 copies the characters while L still exists, so the result does not depend on the
// local object.
QString LocationText(int32_t Kind, uint32_t Address, bool Padded) {
  SdbLocation L(Kind, Address);
  return QString::fromLatin1(L.Text(Padded));
}

}  // namespace

ZvFindPatternWindow* FindPatternWindow() { return Instance; }

ZvFindPatternWindow::ZvFindPatternWindow() {
  Instance = this;
  setObjectName("ZvFindPatternWindow");
  setWindowTitle("Find Pattern");
  // Closing destroys the window, so a later OpenFindPatternWindow builds a new one and fills it
  // from ZvConfig again.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(556, 673);

  WhatGroup = new QGroupBox("What to find?");
  PatternEdit = new QLineEdit;
  PatternEdit->setObjectName("PatternEdit");
  PatternEdit->setMaxLength(int(kFindPatternMax));
  PatternEdit->setToolTip("Values (1234) or Data (12 34) can be entered.");
  StartButton = new QPushButton("Start");
  StartButton->setObjectName("StartButton");
  StopButton = new QPushButton("Stop");
  StopButton->setObjectName("StopButton");
  // UpdateStart turns Start on once there is a pattern and at least one area; Stop is on only
  // during a search.
  StartButton->setEnabled(false);
  StopButton->setEnabled(false);
  auto* WhatLayout = new QHBoxLayout(WhatGroup);
  WhatLayout->addWidget(PatternEdit, 1);
  WhatLayout->addWidget(StartButton);
  WhatLayout->addWidget(StopButton);

  WhereGroup = new QGroupBox("Where to look?");
  AdrTree = new QTreeWidget;
  AdrTree->setObjectName("AdrTree");
  AdrTree->setHeaderLabels({"Start", "End", "Size"});
  AdrTree->setRootIsDecorated(false);
  AdrTree->setUniformRowHeights(true);
  AdrTree->setItemsExpandable(false);
  AdrTree->header()->setDefaultSectionSize(80);
  AdrTree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  AddButton = new QPushButton("Add");
  AddButton->setObjectName("AddButton");
  RemoveButton = new QPushButton("Remove");
  RemoveButton->setObjectName("RemoveButton");
  DefaultsButton = new QPushButton("Defaults");
  DefaultsButton->setObjectName("DefaultsButton");
  auto* WhereLayout = new QHBoxLayout(WhereGroup);
  WhereLayout->addWidget(AdrTree, 1);
  auto* WhereButtons = new QVBoxLayout;
  WhereButtons->addWidget(AddButton);
  WhereButtons->addWidget(RemoveButton);
  WhereButtons->addWidget(DefaultsButton);
  WhereButtons->addStretch();
  WhereLayout->addLayout(WhereButtons);

  ResultGroup = new QGroupBox("Result");
  PatternLabel = new QLabel;
  AdrLabel = new QLabel;
  ProgressBar = new QProgressBar;
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  ResultTree = new QTreeWidget;
  ResultTree->setObjectName("ResultTree");
  ResultTree->setHeaderLabels({"Address", "Symbol"});
  ResultTree->setRootIsDecorated(false);
  ResultTree->header()->setDefaultSectionSize(70);
  ResultTree->setFont(ZvPreferences.TextFont);
  auto* ResultLayout = new QVBoxLayout(ResultGroup);
  ResultLayout->addWidget(PatternLabel);
  ResultLayout->addWidget(AdrLabel);
  ResultLayout->addWidget(ProgressBar);
  ResultLayout->addWidget(ResultTree, 1);

  Splitter = new QSplitter(Qt::Vertical);
  Splitter->addWidget(WhereGroup);
  Splitter->addWidget(ResultGroup);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(WhatGroup);
  Layout->addWidget(Splitter, 1);
  setTabOrder(PatternEdit, StopButton);
  setTabOrder(StopButton, StartButton);
  setTabOrder(StartButton, RemoveButton);
  setTabOrder(RemoveButton, DefaultsButton);
  setTabOrder(DefaultsButton, AdrTree);
  setTabOrder(AdrTree, ResultTree);
  CompactLayouts(this, 6, 3);

  ContextMenu = new QMenu(this);
  QAction* GoTo = ContextMenu->addAction(QIcon(":/A2_Text.ico"), "Go To Source Code");
  QAction* Watch = ContextMenu->addAction("Add Watch");
  connect(GoTo, &QAction::triggered, this, &ZvFindPatternWindow::ActionGotoSource);
  connect(Watch, &QAction::triggered, this, &ZvFindPatternWindow::ActionAddWatch);
  ResultTree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ResultTree, &QWidget::customContextMenuRequested, this, &ZvFindPatternWindow::CustomContextMenuRequested);
  connect(ResultTree, &QTreeWidget::itemDoubleClicked, this, &ZvFindPatternWindow::ItemDoubleClicked);
  // The tree connected its own handler to this signal earlier, so the typed text is already in the
  // item when commitData runs, and RefreshAreas then replaces it with the formatted value.
  connect(AdrTree->itemDelegate(), &QAbstractItemDelegate::commitData, this, &ZvFindPatternWindow::commitData);
  connect(&Timer, &QTimer::timeout, this, &ZvFindPatternWindow::FindTimeout);
  // Timeouts cannot pile up behind a slow step, because FindTimeout arms the next one itself after
  // its work.
  Timer.setSingleShot(true);
  // Connects slots such as on_AddButton_clicked by looking up the sender among the children by
  // object name. It must therefore come after the names are set and the layouts have given the
  // widgets their parents.
  QMetaObject::connectSlotsByName(this);

  // The splitter's state lives in the preferences, so it outlasts the program run.
  if (!ZvPreferences.FindPatternState.isEmpty())
    Splitter->restoreState(ZvPreferences.FindPatternState);
  else
    Splitter->setSizes({50, 500});
}

ZvFindPatternWindow::~ZvFindPatternWindow() {
  Timer.stop();
  if (Instance == this) Instance = nullptr;
  if (OutputWindow) ZvRaiseWindow(OutputWindow);
}

// In remote mode the window is neither shown nor raised, but a nonzero Value still replaces the
// pattern. Zero leaves the configured pattern and the tree as they are.
void ZvFindPatternWindow::Activate(uint32_t Value) {
  if (!RemoteMode) {
    if (SubWindow) SubWindow->show();
    show();
    activateWindow();
    raise();
  }
  if (Value) {
    char Text[16];
    // Eight digits and the terminator fit the buffer: 0x1234 becomes "00001234".
    FormatString(Text, "%08X", Value);
    ZvConfig.FindPattern = Text;
    // The window is the timer's context object, so the call is dropped if the window is destroyed
    // first.
    QTimer::singleShot(1, this, &ZvFindPatternWindow::PostInit);
  }
}

void ZvFindPatternWindow::PostInit() {
  // A configured pattern may be longer than the edit accepts, so it is cut to the same limit.
  PatternEdit->setText(QString::fromStdString(ZvConfig.FindPattern.substr(0, kFindPatternMax)));
  RefreshAreas(true);
}

void ZvFindPatternWindow::UpdateStart() {
  StartButton->setEnabled(!PatternEdit->text().isEmpty() && !ZvConfig.FindAreas.empty() && !Search);
}

// Rows and areas correspond by position: row N shows the Nth entry of ZvConfig.FindAreas.
// commitData and on_RemoveButton_clicked use the row as an index into the list, so this order must
// be kept.
void ZvFindPatternWindow::RefreshAreas(bool FillDefaults) {
  std::list<DumpArea>& Areas = ZvConfig.FindAreas;
  // With equal counts the items are reused and the current cell survives an edit. A different
  // count means a row was added or refused, or the list changed elsewhere, and the tree is
  // rebuilt.
  const bool Cleared = size_t(AdrTree->topLevelItemCount()) != Areas.size();
  if (Cleared) AdrTree->clear();
  if (Areas.empty() && FillDefaults && MonitorSeams.GetSc144xxChip(false) != 0)
    Areas.push_back({"RAM", {1, 0}, 0x1FFFF});
  int Row = 0;
  for (const DumpArea& A : Areas) {
    QTreeWidgetItem* Item = AdrTree->topLevelItem(Row);
    if (!Item) {
      Item = new QTreeWidgetItem(AdrTree);
      Item->setFlags(Item->flags() | Qt::ItemIsEditable);
    }
    const int32_t Kind = int32_t(A.Start.Kind);
    Item->setText(0, LocationText(Kind, A.Start.Value, false));
    // The end is inclusive: start 0x100 with size 0x20 gives 0x11F. An empty area shows its start
    // as its end, since subtracting 1 would put the end before the start.
    Item->setText(1, LocationText(Kind, A.Size ? A.Start.Value + A.Size - 1 : A.Start.Value, false));
    Item->setText(2, QString::fromStdString(FormatSize(A.Size)));
    ++Row;
  }
  if (Row > 0 && Cleared) AdrTree->setCurrentItem(AdrTree->topLevelItem(0));
  UpdateStart();
}

// Only the tree gets a row here. The area joins ZvConfig.FindAreas in commitData, once a readable
// address has been entered.
void ZvFindPatternWindow::on_AddButton_clicked() {
  auto* Item = new QTreeWidgetItem(AdrTree);
  Item->setFlags(Item->flags() | Qt::ItemIsEditable);
  AdrTree->setCurrentItem(Item, 0);
  AdrTree->editItem(Item, 0);
}

// Takes one edited cell over into ZvConfig.FindAreas. The closing RefreshAreas runs after a
// refusal too: it restores the old text of an existing row and, because the counts then differ,
// drops a new row that never became an area.
void ZvFindPatternWindow::commitData(QWidget* Editor) {
  auto* Edit = qobject_cast<QLineEdit*>(Editor);
  QTreeWidgetItem* Current = AdrTree->currentItem();
  if (!Edit || !Current) return;
  const int Row = AdrTree->indexOfTopLevelItem(Current);
  std::list<DumpArea>& Areas = ZvConfig.FindAreas;
  // With two areas the rows 0 and 1 exist, so a row from Add has index 2 and is recognised as new.
  const bool Added = Row < 0 || size_t(Row) >= Areas.size();
  // A new row has no area to change yet, so its text is taken as a start address whatever column
  // is current.
  const int Column = Added ? 0 : AdrTree->currentColumn();
  // The whole text: an address (start, end) in a space the CPU has, or a size. A text that
  // cannot be read changes nothing and says why in one line.
  const QByteArray Text = Edit->text().trimmed().toLocal8Bit();
  // The view borrows the bytes of Text, which has to stay a named local until the parsing is done.
  const std::string_view Typed(Text.constData(), size_t(Text.size()));
  TargetRange At;
  uint64_t Size = 0;
  std::string Refusal;
  bool Read;
  if (Column == 2) {
    Read = ReadHexNumber(Typed, &Size);
    if (!Read) Refusal = "Invalid hex number: '" + std::string(Typed) + "'";
  } else {
    Read = ParseTargetRange(Typed, RangeRules{}, kResolveSilent, &At, &Refusal);
  }
  if (!Read) {
    ZvPrint("Find pattern: %.300s\n", Refusal.c_str());
  } else if (Added) {
    // Size 0 until the user enters an end or a size; the check before a search accepts such an
    // area.
    Areas.push_back({"", {uint32_t(At.Space()), At.First()}, 0});
  } else {
    DumpArea& A = *std::next(Areas.begin(), Row);
    switch (Column) {
      // The size is kept, so moving the start moves the displayed end along with it.
      case 0: A.Start = {uint32_t(At.Space()), At.First()}; break;
      case 1:
        // The end must be in the start's space and not before it; otherwise the unsigned
        // subtraction below would wrap to a huge size. Start 0x1000 and end 0x1FFF give size
        // 0x1000.
        if (int32_t(A.Start.Kind) != At.Space() || At.First() < A.Start.Value)
          ZvPrint("Find pattern: the end %s lies before the start.\n", Text.constData());
        else if (uint64_t(At.First()) - A.Start.Value + 1 > kFindAreaMax)
          // The size is kept in 32 bits: the whole space would count as 0 bytes.
          ZvPrint("Find pattern: the whole space is 100000000 bytes and an area holds at most FFFFFFFF;"
                  " end it at FFFFFFFE or start it at 1.\n");
        else
          A.Size = At.First() - A.Start.Value + 1;
        break;
      default: A.Size = uint32_t(Size); break;  // a hex number is at most 32 bits
    }
  }
  RefreshAreas(false);
}

void ZvFindPatternWindow::on_RemoveButton_clicked() {
  QTreeWidgetItem* Current = AdrTree->currentItem();
  if (Current) {
    const int Row = AdrTree->indexOfTopLevelItem(Current);
    std::list<DumpArea>& Areas = ZvConfig.FindAreas;
    // A row from Add that was never committed lies past the end of the list, so only its item is
    // deleted. Otherwise the entry and the item go together, which keeps rows and areas aligned.
    if (Row >= 0 && size_t(Row) < Areas.size()) Areas.erase(std::next(Areas.begin(), Row));
    delete Current;
  }
  UpdateStart();
}

void ZvFindPatternWindow::on_DefaultsButton_clicked() {
  // RefreshAreas adds the RAM area only if the chip query returns nonzero; otherwise the list
  // stays empty and Start is disabled.
  ZvConfig.FindAreas.clear();
  RefreshAreas(true);
}

void ZvFindPatternWindow::on_PatternEdit_textChanged(const QString&) { UpdateStart(); }

void ZvFindPatternWindow::on_PatternEdit_editingFinished() {
  ZvConfig.FindPattern = PatternEdit->text().simplified().left(int(kFindPatternMax)).toStdString();
}

void ZvFindPatternWindow::on_PatternEdit_returnPressed() {
  // QLineEdit emits returnPressed before editingFinished, so the typed text has to be stored here
  // first or the search would use the previous pattern.
  on_PatternEdit_editingFinished();
  if (StartButton->isEnabled()) on_StartButton_clicked();
}

// Works from ZvConfig, not from the edit. All areas are checked before any widget or Search
// changes, so one refused area leaves the window ready for another try.
void ZvFindPatternWindow::on_StartButton_clicked() {
  std::vector<uint8_t> Pattern = ParseFindPattern(ZvConfig.FindPattern);
  ZvSetPlainText(PatternLabel, QString::fromStdString(FindPatternLabel(Pattern)));
  if (Pattern.empty()) return;
  // Every area is searched where it is: in a space the CPU has and not past its end.
  for (const DumpArea& A : ZvConfig.FindAreas) {
    RangeRules Rules;
    // An area of size 0 does not block the search of the others.
    Rules.EmptyAllowed = true;
    std::string Refusal;
    if (!CheckTargetRange(int32_t(A.Start.Kind), A.Start.Value, A.Size, Rules, nullptr, &Refusal)) {
      ZvPrint("Find pattern: %.300s; nothing searched.\n", Refusal.c_str());
      return;
    }
  }
  PatternEdit->setEnabled(false);
  StartButton->setEnabled(false);
  // The area list cannot be edited through these controls while the search runs;
  // on_StopButton_clicked enables them again.
  WhereGroup->setEnabled(false);
  StopButton->setEnabled(true);
  ResultTree->clear();
  Search = std::make_unique<PatternSearch>(std::move(Pattern), ZvConfig.FindAreas);
  // The bar counts kilobytes when the areas pass what an int holds.
  const int Shift = Search->Total() > 0x7FFFFFFF ? 10 : 0;
  ProgressBar->setMaximum(int(Search->Total() >> Shift));
  ProgressBar->setValue(0);
  Timer.start(0);
}

void ZvFindPatternWindow::FindTimeout() {
  if (!Search) return;
  const bool Going = Search->Step();
  const auto& Matches = Search->Matches();
  // NewMatches counts the matches at the end of the list that have no row yet: with 12 matches and
  // 3 new ones the loop runs from 9 to 11.
  for (size_t i = Matches.size() - Search->NewMatches; i < Matches.size(); ++i)
    ResultTree->addTopLevelItem(new ZvFindPatternItem(Matches[i].Kind, Matches[i].Address));
  ZvSetPlainText(AdrLabel, LocationText(Search->Kind(), Search->Address(), false));
  const int Shift = Search->Total() > 0x7FFFFFFF ? 10 : 0;
  ProgressBar->setValue(int(Search->Searched() >> Shift));
  if (!Going) {
    // The natural end goes through the Stop handler, which destroys Search; Matches is a dangling
    // reference from here on.
    on_StopButton_clicked();
    return;
  }
  Timer.start(1);
}

// Ends a search for both the button and FindTimeout. The count has to be read before Search is
// reset, and the reset has to precede UpdateStart, which keeps Start disabled while Search exists.
void ZvFindPatternWindow::on_StopButton_clicked() {
  Timer.stop();
  const unsigned Found = Search ? unsigned(Search->Matches().size()) : 0;
  Search.reset();
  StopButton->setEnabled(false);
  PatternEdit->setEnabled(true);
  WhereGroup->setEnabled(true);
  UpdateStart();
  ZvSetPlainText(AdrLabel, QString::fromStdString(FindResultText(Found)));
}

void ZvFindPatternWindow::ItemDoubleClicked(QTreeWidgetItem*, int) { ActionGotoSource(false); }

void ZvFindPatternWindow::CustomContextMenuRequested(const QPoint& At) {
  ContextMenu->popup(ResultTree->viewport()->mapToGlobal(At));
}

void ZvFindPatternWindow::ActionGotoSource(bool) {
  // The cast gives null when no row is current, so the action then does nothing.
  auto* Match = dynamic_cast<ZvFindPatternItem*>(ResultTree->currentItem());
  if (!Match) return;
  const CpuLocation At{Match->Location.Kind, Match->Location.Value};
  ZvNotifyFocusRange(int(FocusSender::Other), int(FocusType::Double), At, CpuLocation{0, 0}, false);
}

void ZvFindPatternWindow::ActionAddWatch(bool) {
  auto* Match = dynamic_cast<ZvFindPatternItem*>(ResultTree->currentItem());
  if (Match && !Match->SymbolText.empty()) WatchOps.AddWatch(Match->SymbolText.c_str(), 2);
}

void ZvFindPatternWindow::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape && SubWindow) {
    // Closes the MDI frame rather than just this widget, so no empty frame stays behind.
    SubWindow->close();
    return;
  }
  QWidget::keyPressEvent(Event);
}

void ZvFindPatternWindow::closeEvent(QCloseEvent* Event) {
  // The splitter state is saved on closing, for the constructor of the next window to restore.
  ZvPreferences.FindPatternState = Splitter->saveState();
  QWidget::closeEvent(Event);
}

ZvFindPatternWindow* OpenFindPatternWindow(uint32_t Value) {
  if (Instance) {
    Instance->Activate(Value);
    return Instance;
  }
  QMdiArea* Area = FormArea();
  // Without a form area nothing is created, and callers get null.
  if (!Area) return nullptr;
  auto* Window = new ZvFindPatternWindow;
  if (Value) {
    char Text[16];
    FormatString(Text, "%08X", Value);
    ZvConfig.FindPattern = Text;
  }
  Window->SubWindow = AddFormToArea(Area, Window);
  // Delayed until the window has its MDI frame; PostInit then reads the pattern stored above.
  QTimer::singleShot(1, Window, &ZvFindPatternWindow::PostInit);
  return Window;
}

ZV_COMPONENT(FindPatternWindow, kLayerViews) {
  // Passing 0 keeps the configured pattern.
  AddCommandHandler("fp", [](const ZvCommandArgs&) { OpenFindPatternWindow(0); });
  AddActionHandler("actionFindPattern", [] { OpenFindPatternWindow(0); });
}
