// The symbol browser component: creates the browser dock with the main window, hands it
// the focus broadcast, the command input's Tab completion and "Find symbol...", empties it
// while the symbols are replaced, asks the user to choose among the candidates of an
// ambiguous symbol name, and adds the command "df".
#include <QMainWindow>

#include "BrowseWindow.h"
#include "DumpCommands.h"
#include "SymbolChooser.h"
#include "ZvAddressExpr.h"
#include "ZvCommandTable.h"
#include "ZvFocus.h"
#include "ZvMainWindow.h"
#include "ZvOutputWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"

namespace {
// Between the release of the databases for a new load and the rebuild after it, the items
// point at released records: the trees are emptied when the release is announced.
void BrowsePoll(void*, int Code) {
  if (Code == kPollSymbolsReplacing && BrowseWindow) BrowseWindow->Clear();
}

SdbSymbol* ChooseSymbol(const SdbSymbolList& Candidates) {
  if (RemoteMode) return nullptr;
  SdbSymbolList list = Candidates;
  return SelectSymbolDialog(&list) == 2 ? list.Symbols.front() : nullptr;
}
}  // namespace

ZV_COMPONENT(SymbolBrowser, kLayerViews) {
  FocusReceivers.Add(&BrowseNotifyFocus, kFocusBrowser);
  OutputWindowHooks.BrowseFindText.Set([](const QString& Word) {
    if (!BrowseWindow) return false;
    BrowseWindow->FindText(Word);
    return true;
  });
  AddActionHandler("actionFindSymbol", [] { ShowBrowseFind(); });
  AddressHooks.SelectSymbol = &ChooseSymbol;
  AddCommandHandler("df", [](const ZvCommandArgs& A) {
    if (A.isEmpty()) return;
    DumpSymbolToFile(ArgSpace(A[0]), ArgAddress(A[0]), ArgNumber(A, 1));
  });
  AddStartupStep(kStartupDocks, 5, [] {
    ZvBrowseWindow* browser = CreateBrowseWindow();
    if (MainWindow && !MainWindow->restoreDockWidget(browser))
      MainWindow->addDockWidget(Qt::LeftDockWidgetArea, browser);
  });
  AddStartupStep(kStartupPostInit, 69, [] {
    if (!FindPollEntry(nullptr, &BrowsePoll)) AddPollEntry(nullptr, &BrowsePoll);
  });
  AddStartupStep(kShutdownWindow, 5, [] {
    AddressHooks.SelectSymbol = nullptr;
    delete BrowseWindow;
  });
}
