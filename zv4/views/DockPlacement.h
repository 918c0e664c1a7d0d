#pragma once
// Where the debug docks go when the main window has no saved place for them: tabified
// with the watch dock ("ZvWatches") when there is one, else into the right dock area.
// Nothing without a main window. GUI thread only.
class QDockWidget;

void PlaceDebugDock(QDockWidget* Dock, bool WithWatches);
// Show, activate and raise a dock, unless remote-control mode is on.
void RaiseDebugDock(QDockWidget* Dock);
