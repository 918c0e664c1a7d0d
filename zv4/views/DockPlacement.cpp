/*
 * Places a debug dock at the first spot that works, and brings docks to the front on request.
 */
#include "DockPlacement.h"

#include <QDockWidget>

#include "ZvMainWindow.h"
#include "ZvPreferences.h"

void PlaceDebugDock(QDockWidget* Dock, bool WithWatches) {
  if (!MainWindow || !Dock) return;
  if (MainWindow->restoreDockWidget(Dock)) return;
  auto* watches = WithWatches ? MainWindow->findChild<QDockWidget*>("ZvWatches") : nullptr;
  // The watch dock can be Dock itself, or exist without being laid out; neither can take the tab.
  if (watches && watches != Dock && MainWindow->dockWidgetArea(watches) != Qt::NoDockWidgetArea) {
    MainWindow->tabifyDockWidget(watches, Dock);
    return;
  }
  MainWindow->addDockWidget(Qt::RightDockWidgetArea, Dock);
}

void RaiseDebugDock(QDockWidget* Dock) {
  if (!Dock || RemoteMode) return;
  Dock->show();
  Dock->activateWindow();
  Dock->raise();
}
