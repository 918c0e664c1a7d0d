#pragma once
// The watch item of the tree views: a tree item that shows one typed value of the target
// (name, address, value) found through the symbol database. The watch window's machinery
// (types, value formats, members, the watch table) belongs to the debug windows; the list
// and register views reach it through WatchOps. Until the debug windows fill it, the
// defaults below show the value of 1-, 2- and 4-byte items in hexadecimal and the members
// of structs.
#include <QString>
#include <QTreeWidgetItem>
#include <cstdint>

#include "Sdb.h"
#include "TargetTypes.h"

class QStyledItemDelegate;
class QObject;

class ZvWatchItem : public QTreeWidgetItem {
 public:
  static constexpr int kType = 1000;
  explicit ZvWatchItem(QTreeWidgetItem* Parent) : QTreeWidgetItem(Parent, kType) {}
  explicit ZvWatchItem(QTreeWidget* Tree) : QTreeWidgetItem(Tree, kType) {}

  SdbSymbol* Symbol = nullptr;  // the symbol whose database holds the type
  int32_t Type = 0;             // type index in that database
  QString Name;
  CpuLocation Location{0, 0};
  QString AddressText;
  QString ValueText;
};

struct WatchItemOps {
  void (*WatchSetType)(ZvWatchItem* Item, int32_t Type);
  void (*ReadWatchValue)(ZvWatchItem* Item, int Mode);  // reads and formats address and value
  void (*WatchItemExpanded)(ZvWatchItem* Item);
  void (*WatchItemCollapsed)(ZvWatchItem* Item);
  void (*UpdateWatchTree)(QTreeWidgetItem* Item, int Code);  // the item and its expanded children
  void (*ExpandTreeItem)(QTreeWidgetItem* Item, int Depth, int Flags);
  void (*CopyTreeItem)(QTreeWidgetItem* Item, int Column);
  void (*TreeItemToText)(QString* Text, int Flags, QTreeWidgetItem* Item);
  void (*AddWatch)(const char* Text, int Mode);
  // The delegate that paints watch trees; null keeps the tree's own.
  QStyledItemDelegate* (*NewWatchDelegate)(QObject* Parent);
};
extern WatchItemOps WatchOps;
void RestoreDefaultWatchOps();

// Builds an item from its parts: symbol, type, name and location; type set and value read.
ZvWatchItem* NewWatchItem(QTreeWidgetItem* Parent, SdbSymbol* Symbol, int32_t Type, const QString& Name,
                          CpuLocation Location);
// The names of the three columns, their widths in characters of the text font (25 and
// 12), the header shown, the text font and the watch delegate.
void SetUpWatchColumns(QTreeWidget* Tree);
