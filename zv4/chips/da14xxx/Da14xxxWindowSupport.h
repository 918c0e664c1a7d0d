#pragma once
// What the DA14xxx windows share: each lives in its own MDI sub-window, exists at most
// once, and gives the output window the front back when it closes. GUI thread only.
class QWidget;

// Compacts the window's layouts (6, 3), adds it to the main window's MDI area as a
// sub-window and shows it; false when there is no area (the window is then deleted).
bool ShowChipWindow(QWidget* Window);
// Brings an open window's sub-window to the front.
void ActivateChipWindow(QWidget* Window);
// From a window's destructor: the output window comes to the front.
void RaiseOutputAfterClose();
// PrintNotAvailableOnChip: the refusal with the chip number (or the CPU's name without one).
#include "TargetMemory.h"
