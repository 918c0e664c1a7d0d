/*
 * Docks a four-column tree over the rows of a CoreView and redraws it as poll codes arrive.
 * CoreWindowPoll is the way in: codes for new symbols, process or module decide whether the window
 * exists, and the remaining ones go to a window already there. Refresh lets the view read the
 * target, then ShowRows copies the rewritten columns into the tree. Poll and destructor share the
 * CoreWindow pointer.
 */
#include "CoreWindow.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>

#include "Clock.h"
#include "DockPlacement.h"
#include "OsDocks.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvMainWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"

ZvCoreWindow* CoreWindow = nullptr;

ZvCoreWindow::ZvCoreWindow() : QDockWidget(nullptr) {
  setObjectName("ZvCore");
  setAttribute(Qt::WA_DeleteOnClose);
  PlaceDebugDock(this, true);
  setWindowTitle("OS");
  Tree = new QTreeWidget(this);
  Tree->setColumnCount(4);
  Tree->setHeaderLabels({"Item", "Current", "Peak", "Info"});
  Tree->headerItem()->setTextAlignment(1, Qt::AlignCenter);
  Tree->headerItem()->setTextAlignment(2, Qt::AlignCenter);
  Tree->setFont(ZvPreferences.TextFont);
  // At least 1, so that a zero cell width cannot collapse the columns; a cell of 8 pixels gives
  // 120, 80 and 80.
  const int cell = std::max(1, ZvPreferences.TextCell.width());
  Tree->setColumnWidth(0, 15 * cell);
  Tree->setColumnWidth(1, 10 * cell);
  Tree->setColumnWidth(2, 10 * cell);
  SetUpRowTree(Tree);
  setWidget(Tree);
  connect(this, &QDockWidget::topLevelChanged, this, &ZvCoreWindow::TopLevelChanged);
  connect(this, &QDockWidget::visibilityChanged, this, &ZvCoreWindow::VisibilityChanged);
}

ZvCoreWindow::~ZvCoreWindow() {
  // Closing the dock deletes it (WA_DeleteOnClose), so the pointer must be cleared here or the
  // next poll would use a dead window.
  if (CoreWindow == this) CoreWindow = nullptr;
}

void ZvCoreWindow::Refresh(int Code) {
  bool full = false;
  switch (Code) {
    case kPollSymbolsReplacing: return;
    case kPollClearChangeMarks:
    case kPollSymbolsLoaded:
    case kPollProcessChanged:
    case kPollOtherModule:
      if (Code != kPollClearChangeMarks) {
        Tree->clear();
        View.LookupSymbols();
        LastRefresh = Interval = 0;
        ZvSetHeapUsageText("");
      }
      full = true;
      break;
    case kPollPeriodic:
      // With Interval 0 this never returns, so a visible tree is read again at each periodic poll.
      if (zvclock::TickCountMs() - LastRefresh < Interval) return;
      break;
    default: break;
  }
  LastRefresh = zvclock::TickCountMs();
  Interval = Tree->visibleRegion().isEmpty() ? 876 : 0;
  Tree->setUpdatesEnabled(false);
  View.Refresh(full);
  ShowRows();
  Tree->setUpdatesEnabled(true);
  if (View.HeapTextSet) ZvSetHeapUsageText(View.HeapText.c_str());
}

void ZvCoreWindow::ShowRows() {
  const std::vector<CoreRow>& rows = View.Rows;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto* item = static_cast<ZvCoreItem*>(Tree->topLevelItem(int(i)));
    const bool created = !item;
    if (created) {
      item = new ZvCoreItem(Tree);
      item->setTextAlignment(1, Qt::AlignCenter);
      item->setTextAlignment(2, Qt::AlignCenter);
    }
    for (int c = 0; c < 4; ++c) {
      // A newly made item is empty, so it also takes text that the last refresh did not rewrite.
      if (!rows[i].Written[c] && !(created && !rows[i].Text[c].empty())) continue;
      SetCell(item, c, rows[i].Text[c], rows[i].Red[c]);
    }
  }
  TrimRows(Tree, int(rows.size()));
}

void ZvCoreWindow::TopLevelChanged(bool TopLevel) {
  if (TopLevel) FitFloatingDock(this, Tree);
  Interval = 0;
}

// Drops the hidden window's wait, so the next periodic poll refreshes without delay.
void ZvCoreWindow::VisibilityChanged(bool) { Interval = 0; }

void CoreWindowPoll(void*, int Code) {
  switch (Code) {
    case kPollPeriodic:
      if ((ZvConfig.DebugFlags & kDebugFlagWatches) && CoreWindow) CoreWindow->Refresh(Code);
      return;
    case kPollSymbolsLoaded:
    case kPollProcessChanged:
    case kPollOtherModule: {
      SdbLocation at;
      // A symbol whose location is still relocatable counts as absent.
      if (GetSymbolAddress("VtRunLevel", &at, kResolveSilent) == kAddrFound && at.Kind != kLocRelocatable) {
        if (!CoreWindow) CoreWindow = new ZvCoreWindow();
        CoreWindow->Refresh(Code);
      } else {
        delete CoreWindow;
      }
      return;
    }
    default:
      if (CoreWindow) CoreWindow->Refresh(Code);
      return;
  }
}
