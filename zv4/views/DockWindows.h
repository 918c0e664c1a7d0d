#pragma once
// What the debug docks share: bringing a dock to the front, placing a new dock on the main
// window, and the memory view that their "View Memory" actions open.
#include <cstdint>

class QDockWidget;

// Unless the program runs under remote control: shows, activates and raises the dock.
void ShowDockWindow(QDockWidget* Dock);
// A new dock of the main window: its saved place when the layout holds one, else Area
// (Qt::DockWidgetArea). Nothing without a main window.
void PlaceDockWindow(QDockWidget* Dock, int Area);
// Opens the memory view (256 bytes, with the symbol column) at a location, through the
// "d" command's operation; says so when this build has none.
void ViewMemoryAt(int32_t Kind, uint32_t Value);
