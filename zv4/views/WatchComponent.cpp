// The watch component: puts the watch item operations into the frame's WatchOps, the watch
// table into the project configuration's hooks, adds the command "w" and the Watch action,
// and creates, polls and shows the watch window with the main window.
#include "TargetSteps.h"
#include "WatchDelegate.h"
#include "WatchItems.h"
#include "WatchTable.h"
#include "WatchWindow.h"
#include "ZvConfigSeams.h"
#include "ZvPoll.h"
#include "ZvRegistry.h"
#include "ZvWatchItem.h"

namespace {
void InstallWatchOps() {
  WatchOps.WatchSetType = [](ZvWatchItem* Item, int32_t Type) { WatchSetType(Item, uint32_t(Type)); };
  WatchOps.ReadWatchValue = [](ZvWatchItem* Item, int Mode) {
    ReadWatchValue(Item, Mode);
    ShowWatchColumns(Item);
  };
  WatchOps.WatchItemExpanded = [](ZvWatchItem* Item) { WatchItemExpanded(Item); };
  WatchOps.WatchItemCollapsed = [](ZvWatchItem* Item) { WatchItemCollapsed(Item); };
  WatchOps.UpdateWatchTree = [](QTreeWidgetItem* Item, int Mode) { UpdateWatchTree(Item, Mode); };
  WatchOps.ExpandTreeItem = [](QTreeWidgetItem* Item, int MaxDepth, int Depth) {
    ExpandTreeItem(Item, uint32_t(MaxDepth), uint32_t(Depth));
  };
  WatchOps.CopyTreeItem = [](QTreeWidgetItem* Item, int Column) { CopyTreeItem(Item, Column); };
  WatchOps.TreeItemToText = [](QString* Text, int Depth, QTreeWidgetItem* Item) {
    TreeItemToText(*Text, uint32_t(Depth), Item);
  };
  WatchOps.AddWatch = [](const char* Text, int Mode) { AddWatch(Text, Mode); };
  WatchOps.NewWatchDelegate = [](QObject* Parent) -> QStyledItemDelegate* { return new ZvWatchDelegate(Parent); };
  WatchOps.WatchItemAddress = [](const ZvWatchItem* Item, CpuLocation* At) { return WatchItemAddress(Item, At); };
}
}  // namespace

ZV_COMPONENT(Watches, kLayerViews) {
  InstallWatchOps();
  ConfigHooks.AppendWatch = [](const char* Text) { return AppendWatchText(Text); };
  ConfigHooks.ListWatches = [] { return ListWatchTexts(); };
  ConfigHooks.RestoreWatchLayout = [] { RestoreWatchLayout(); };
  ConfigHooks.SaveWatchLayout = [] { SaveWatchLayout(); };
  AddCommandHandler("w", [](const ZvCommandArgs& A) {
    if (!A.isEmpty()) AddWatch(A[0].toString().toLocal8Bit().constData(), 1);
  });
  AddActionHandler("actionWatch", [] {
    CreateWatchWindow();
    ShowWatchDock();
  });
  // Before the other debug docks (order 10): Locals, Call Stack, Breakpoints and Profiling
  // go into a tab with the watch dock when they have no saved place, so it must be there.
  AddStartupStep(kStartupDocks, 9, [] { CreateWatchWindow(); });
  TargetStaleChanged.Add(&ShowWatchesStale);
  AddStartupStep(kStartupPostInit, 63, [] {
    if (!FindPollEntry(nullptr, &WatchPollCallback)) AddPollEntry(nullptr, &WatchPollCallback);
  });
  AddStartupStep(kStartupComplete, 10, [] { ShowWatchDock(); });
  AddStartupStep(kShutdownWindow, 5, [] { delete WatchWindow; });
}
