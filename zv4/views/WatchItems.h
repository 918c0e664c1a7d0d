#pragma once
// The operations on watch items (ZvWatchItem, zv4/frame/ZvWatchItem.h) that every tree of
// variables uses: the watch, locals and call-stack windows and the command tree views.
// A window makes an item, fills Name (and column 0), Symbol or CtxSymbol, TypeIndex,
// Location (and, for watches, Format, Channel and PointerCount), then calls
// WatchSetType(item, TypeIndex) and ReadWatchValue(item, 1) and shows AddressText and
// ValueText in columns 1 and 2. Children are made by these operations as the user expands.
// The component (WatchComponent.cpp) also puts these into the frame's WatchOps.
// GUI thread only; reads go synchronously to the target access layer.
#include <QString>
#include <QTreeWidgetItem>

#include "TargetMemory.h"
#include "ZvWatchItem.h"

// The text of a value, or of an element, with a byte that could not be read.
constexpr const char* kUnreadText = "??";
// True when a byte of the item's value from At (Bytes of them) could not be read.
bool AnyUnread(ZvWatchItem* Item, uint32_t At, uint32_t Bytes);

// One refresh of a tree of watches: while one lives, the items' memory is read through its
// reader (ReadViewBytes), so that a link that fails fails the refresh once and no item after
// it asks the target again. Items read outside a refresh use a reader of their own.
struct WatchRefresh {
  WatchRefresh() : Outer(Current) { Current = this; }
  ~WatchRefresh() { Current = Outer; }
  WatchRefresh(const WatchRefresh&) = delete;
  WatchRefresh& operator=(const WatchRefresh&) = delete;
  TargetReader Reader;
  static inline WatchRefresh* Current = nullptr;

 private:
  WatchRefresh* Outer;
};

// The symbol database of an item: its symbol's, else its local variable's; null when none.
SdbDatabase* WatchItemDatabase(const ZvWatchItem* Item);

// Sets the item's type and builds its structure as far as ExpandState asks.
void WatchSetType(ZvWatchItem* Item, uint32_t TypeIndex);
// Reads a typed item's value and writes AddressText and ValueText. Mode 1 makes the value
// the new baseline (no change marks); Mode 0 keeps the baseline.
void ReadWatchValue(ZvWatchItem* Item, int Mode);
// The same for a raw watch (an item with an Entry).
void ReadRawWatch(ZvWatchItem* Item, int Mode);
// Re-reads the item, sets columns 1 and 2 and goes on into expanded children.
void UpdateWatchTree(QTreeWidgetItem* Item, int Mode);
// The tree's itemExpanded / itemCollapsed.
void WatchItemExpanded(QTreeWidgetItem* Item);
void WatchItemCollapsed(QTreeWidgetItem* Item);
// The item and its expanded descendants as text lines ("\r\n" each).
void TreeItemToText(QString& Text, uint32_t Depth, QTreeWidgetItem* Item);
// One cell (Column not 0, control characters removed) or a subtree, to the clipboard.
void CopyTreeItem(QTreeWidgetItem* Item, int Column);
void ExpandTreeItem(QTreeWidgetItem* Item, uint32_t MaxDepth, uint32_t Depth);
void CollapseTreeItem(QTreeWidgetItem* Item);
// Shows AddressText and ValueText in columns 1 and 2.
void ShowWatchColumns(ZvWatchItem* Item);

// The memory an item's value lies in, as its value is read: an address of a memory space as
// it is, a slot of the stack frame as the address the frame's rule gives it now. False for a
// register, a frame-relative or optimized-away location, and a slot whose frame register
// could not be read: such an item names no place to show.
bool WatchItemAddress(const ZvWatchItem* Item, CpuLocation* At);

// The largest value an item's editor accepts and the value it starts with (for a bit
// field: the field alone); false when the item offers no editor.
struct WatchEditRange {
  uint32_t Maximum;
  uint32_t Current;
  int Digits;
};
bool WatchEditRangeOf(ZvWatchItem* Item, WatchEditRange* Range);
// Writes V as the item's new value: memory at its location (bit fields merged into the
// word last read), or a register through the CPU module's register hooks. False when the
// item's location cannot be written (stack slots, optimized away), V is past the item's
// editor range (a bit field's width), or the write failed.
bool WriteWatchItemValue(ZvWatchItem* Item, uint32_t V);
