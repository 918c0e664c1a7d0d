/*
 * Gives the OS docks one common tree setup, floating size, cell colouring and row trimming.
 */
#include "OsDocks.h"

#include <QDockWidget>
#include <QTreeWidget>
#include <algorithm>

void SetUpRowTree(QTreeWidget* Tree) {
  Tree->setUniformRowHeights(true);
  Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Tree->setDragDropMode(QAbstractItemView::NoDragDrop);
  Tree->setSelectionMode(QAbstractItemView::SingleSelection);
  Tree->setRootIsDecorated(false);
}

void FitFloatingDock(QDockWidget* Dock, QTreeWidget* Tree) {
  // An empty tree has no row to measure, so the row height is held at 1 or more.
  const int row = std::max(1, Tree->sizeHintForRow(0));
  Dock->resize(400, (Tree->topLevelItemCount() + 5) * row);
}

void SetCell(QTreeWidgetItem* Item, int Column, const std::string& Text, bool Red) {
  Item->setText(Column, QString::fromStdString(Text));
  Item->setForeground(Column, Red ? Qt::red : Qt::black);
}

// Taking a row hands its ownership to the caller, hence the delete. The index stays at Count
// because later rows move up.
void TrimRows(QTreeWidget* Tree, int Count) {
  while (Tree->topLevelItemCount() > Count) delete Tree->takeTopLevelItem(Count);
}
