/*
 * Places docks, brings them to the front, and opens the memory view by handing a location to the
 * command registered as d.
 */
#include "DockWindows.h"

#include <QDockWidget>

#include "ZvCommandTable.h"
#include "ZvMainWindow.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

void ShowDockWindow(QDockWidget* Dock) {
  if (!Dock || RemoteMode) return;
  Dock->show();
  Dock->activateWindow();
  Dock->raise();
}

void PlaceDockWindow(QDockWidget* Dock, int Area) {
  if (!MainWindow || !Dock) return;
  // A successful restore has already positioned the dock, so Area counts only when no saved place
  // exists.
  if (!MainWindow->restoreDockWidget(Dock)) MainWindow->addDockWidget(Qt::DockWidgetArea(Area), Dock);
}

void ViewMemoryAt(int32_t Kind, uint32_t Value) {
  const ZvCommandHandler* Handler = FindCommandHandler("d");
  if (!Handler) {
    ZvPrint("View Memory: not available in this build.\n");
    return;
  }
  (*Handler)(ZvCommandArgs{QVariant(qulonglong(PackLocation(Kind, Value)))});
}
