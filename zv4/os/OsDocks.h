#pragma once
// What the OS docks share: the settings of their row trees and the size a dock takes when
// it starts floating. GUI thread only.
#include <string>

class QDockWidget;
class QTreeWidget;
class QTreeWidgetItem;

// Uniform row heights, no editing, no drag and drop, single selection, no root decoration.
void SetUpRowTree(QTreeWidget* Tree);
// 400 pixels wide and (rows + 5) row heights high.
void FitFloatingDock(QDockWidget* Dock, QTreeWidget* Tree);
// A cell's text, red or black.
void SetCell(QTreeWidgetItem* Item, int Column, const std::string& Text, bool Red);
// Deletes the top-level rows from Count on.
void TrimRows(QTreeWidget* Tree, int Count);
