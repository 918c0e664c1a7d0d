/*
 * Shows the process list as a dock and announces changes in it to the rest of the program.
 * ProcessWindowPoll makes or deletes the window as symbols load and lets Refresh run, which has
 * the shared Processes list walk the target and then copies its rows into the tree. A change found
 * there, or a new mapping chosen by making a row current, is posted as an event. The component
 * also hooks the list's two address translations into the symbol database and the target layer.
 */
#include "ProcessWindow.h"

#include <QActionGroup>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>

#include "Clock.h"
#include "DockPlacement.h"
#include "OsDocks.h"
#include "ProcessView.h"
#include "SdbSeams.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"

ZvProcessWindow* ProcessWindow = nullptr;

namespace {
bool ShowingAll() { return ZvPreferences.Flags & kPrefShowAllProcesses; }
void PostProcessChanged() { ZvPostEvent(new ZvCustomEvent(kZvProcessChanged)); }
}  // namespace

ZvProcessWindow::ZvProcessWindow() : QDockWidget(nullptr) {
  setObjectName("ZvProcess");
  setAttribute(Qt::WA_DeleteOnClose);
  PlaceDebugDock(this, true);
  setWindowTitle("Processes");
  Tree = new QTreeWidget(this);
  Tree->setColumnCount(5);
  Tree->setHeaderLabels({"PID", "Image", "Flags", "Code", "Data"});
  SetUpRowTree(Tree);
  Tree->setContextMenuPolicy(Qt::CustomContextMenu);
  for (int c = 2; c <= 4; ++c) Tree->hideColumn(c);
  setWidget(Tree);
  Menu = new QMenu(this);
  auto* group = new QActionGroup(this);
  UserAction = Menu->addAction("Show usermode processes");
  AllAction = Menu->addAction("Show all processes");
  for (QAction* a : {UserAction, AllAction}) {
    a->setCheckable(true);
    group->addAction(a);
  }
  AllAction->setChecked(ShowingAll());
  UserAction->setChecked(!ShowingAll());
  connect(UserAction, &QAction::triggered, this, &ZvProcessWindow::ShowUser);
  connect(AllAction, &QAction::triggered, this, &ZvProcessWindow::ShowAll);
  connect(this, &QDockWidget::visibilityChanged, this, &ZvProcessWindow::VisibilityChanged);
  connect(Tree, &QTreeWidget::currentItemChanged, this, &ZvProcessWindow::CurrentItemChanged);
  connect(Tree, &QWidget::customContextMenuRequested, this, &ZvProcessWindow::CustomContextMenuRequested);
  UpdateVisibleCols();
}

ZvProcessWindow::~ZvProcessWindow() {
  if (ProcessWindow == this) ProcessWindow = nullptr;
}

void ZvProcessWindow::Refresh(int Code) {
  if (Code == kPollSymbolsLoaded) return;
  // Periodic polls wait out Interval; the remaining codes refresh at once.
  if (Code == kPollPeriodic && zvclock::TickCountMs() - LastRefresh < Interval) return;
  LastRefresh = zvclock::TickCountMs();
  // The list is still walked while the tree is hidden, though less often, because the address
  // translations depend on it.
  Interval = Tree->visibleRegion().isEmpty() ? 2345 : 543;
  Tree->setUpdatesEnabled(false);
  const bool changed = Processes.Refresh(ShowingAll());
  // Changing or trimming rows could otherwise move the current item and so call MakeCurrent.
  const QSignalBlocker quiet(Tree);
  for (size_t i = 0; i < Processes.Rows.size(); ++i) {
    const ProcessRowText& row = Processes.Rows[i];
    QTreeWidgetItem* item = Tree->topLevelItem(int(i));
    if (!item) {
      item = new QTreeWidgetItem(Tree);
      item->setTextAlignment(0, Qt::AlignCenter);
      item->setFont(3, ZvPreferences.TextFont);
      item->setFont(4, ZvPreferences.TextFont);
    }
    // CurrentItemChanged reads the pid from here, as a row's position can pass to another process.
    item->setData(0, Qt::UserRole, Processes.Entries[i].Pid);
    for (int c = 0; c < 5; ++c) item->setText(c, QString::fromStdString(row.Text[c]));
    item->setHidden(!row.Shown);
    // A process without a loaded image can't be mapped by the user; CurrentItemChanged tests this
    // flag.
    item->setFlags(row.Selectable ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::ItemIsEnabled);
    item->setForeground(0, row.Selectable ? Qt::white : Qt::black);
    item->setBackground(0, row.Selectable ? QBrush(Qt::darkGreen) : QBrush(Qt::white));
  }
  TrimRows(Tree, int(Processes.Rows.size()));
  if (changed) PostProcessChanged();
  Tree->setUpdatesEnabled(true);
}

void ZvProcessWindow::UpdateVisibleCols() {
  Tree->setUpdatesEnabled(false);
  const bool all = ShowingAll();
  for (int c = 2; c <= 4; ++c) Tree->setColumnHidden(c, !all);
  // Shown must already match the preference, which is why ShowAll refreshes the list first.
  for (int i = 0; i < Tree->topLevelItemCount() && size_t(i) < Processes.Rows.size(); ++i)
    Tree->topLevelItem(i)->setHidden(!all && !Processes.Rows[size_t(i)].Shown);
  if (all)
    for (int c = 0; c < 5; ++c) Tree->resizeColumnToContents(c);
  Tree->setUpdatesEnabled(true);
  // 0 lets the next periodic poll through at once.
  Interval = 0;
}

void ZvProcessWindow::VisibilityChanged(bool Visible) {
  if (Visible)
    for (int c = 0; c < 5; ++c) Tree->resizeColumnToContents(c);
  Interval = 0;
}

void ZvProcessWindow::CurrentItemChanged(QTreeWidgetItem* Current, QTreeWidgetItem* Previous) {
  if (!Current || !(Current->flags() & Qt::ItemIsSelectable)) return;
  // -1 tells MakeCurrent that there is no earlier mapping to take away.
  const int32_t previous = Previous && (Previous->flags() & Qt::ItemIsSelectable) ? Previous->data(0, Qt::UserRole).toInt() : -1;
  if (Processes.MakeCurrent(Current->data(0, Qt::UserRole).toInt(), previous)) PostProcessChanged();
}

void ZvProcessWindow::CustomContextMenuRequested(const QPoint& Pos) { Menu->popup(Tree->viewport()->mapToGlobal(Pos)); }

void ZvProcessWindow::ShowAll(bool Checked) {
  ZvPreferences.Flags = Checked ? ZvPreferences.Flags | kPrefShowAllProcesses : ZvPreferences.Flags & ~kPrefShowAllProcesses;
  Processes.Refresh(ShowingAll());
  UpdateVisibleCols();
}

// The two actions exclude each other: checking this one clears the preference.
void ZvProcessWindow::ShowUser(bool Checked) { ShowAll(!Checked); }

void ProcessWindowPoll(void*, int Code) {
  switch (Code) {
    case kPollPeriodic:
      if ((ZvConfig.DebugFlags & kDebugFlagWatches) && ProcessWindow) ProcessWindow->Refresh(Code);
      return;
    // The window stays for now; it is kept or deleted once the new symbols are loaded.
    case kPollSymbolsReplacing: Processes.ForgetSymbols(); return;
    case kPollSymbolsLoaded:
      if (Processes.LookupSymbols()) {
        if (!ProcessWindow) ProcessWindow = new ZvProcessWindow();
      } else {
        // The destructor clears ProcessWindow, so a later load can make a new window; deleting
        // null does nothing.
        delete ProcessWindow;
      }
      return;
    // The list is itself the source of process changes, so it has nothing to take from one.
    case kPollProcessChanged:
    case kPollOtherModule: return;
    default:
      if (ProcessWindow) ProcessWindow->Refresh(Code);
      return;
  }
}

namespace {
void InstallProcessSeams() {
  g_SdbHooks.ToProcessRelative = [](int32_t* Kind, uint32_t* Value) {
    const CpuLocation rel = Processes.TargetToRel({*Kind, *Value});
    // An unchanged space means that nothing was translated; the caller's values are then left
    // untouched.
    if (rel.Space == *Kind) return false;
    *Kind = rel.Space;
    *Value = rel.Address;
    return true;
  };
  TargetSeams.RelToTargetAddress = [](CpuLocation At) { return Processes.RelToTarget(At); };
}
}  // namespace

ZV_COMPONENT(OsProcessWindow, kLayerViews) {
  InstallProcessSeams();
  // Running it twice does no harm, as it just assigns the same functions again.
  AddStartupStep(kStartupProgram, 91, &InstallProcessSeams);
  AddStartupStep(kStartupPostInit, 62, [] {
    // The lookup keeps a repeated startup step from adding a second poll entry.
    if (!FindPollEntry(nullptr, &ProcessWindowPoll)) AddPollEntry(nullptr, &ProcessWindowPoll);
  });
}
