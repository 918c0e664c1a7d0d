#pragma once
// The watch item of the tree views: a tree item that shows one typed value of the target
// (name, address, value) found through the symbol database. The items of the watch,
// locals and call-stack windows and of the command tree views are all of this class.
// The operations on them (types, value formats, members, change marks) belong to the debug
// windows (zv4/views, WatchItems.h); the list and register views of the frame reach them
// through WatchOps. Until the debug windows fill it, the defaults below show the value of
// 1-, 2- and 4-byte items in hexadecimal and the members of structs.
#include <QString>
#include <QTreeWidgetItem>
#include <cstdint>
#include <vector>

#include "Sdb.h"
#include "TargetTypes.h"

class QStyledItemDelegate;
class QObject;
struct ZvWatchEntry;

class ZvWatchItem : public QTreeWidgetItem {
 public:
  static constexpr int kType = 1000;
  explicit ZvWatchItem(QTreeWidgetItem* Parent) : QTreeWidgetItem(Parent, kType) {}
  explicit ZvWatchItem(QTreeWidget* Tree) : QTreeWidgetItem(Tree, kType) {}
  ZvWatchItem() : QTreeWidgetItem(kType) {}

  int32_t ExpandState = 0;  // 0 structure not built, 1 collapsed, 2 expanded
  char Format = 'h';        // 'h', 'u', 'd', 'b', 'c'
  uint8_t Channel = 0;      // signal-scope channel (1-based), 0 none
  ZvWatchEntry* Entry = nullptr;  // a raw watch's table entry; null for typed items
  SdbSymbol SymbolRecord{};       // the resolved global symbol (a copy)
  SdbSymbol* Symbol = nullptr;    // &SymbolRecord once a symbol was resolved
  SdbCtxSym* CtxSymbol = nullptr; // the local variable of a locals or call-stack item
  uint32_t TypeIndex = 0;
  SdbType* Type = nullptr;
  SdbType* ElementType = nullptr;  // an array shown inline: its basic element type
  char PointerMark = 0;            // 'd' data pointer, 'f' function pointer
  uint8_t PointerSize = 4;
  uint32_t PointerCount = 0;       // pointed-to elements listed below a pointer
  uint32_t PointerAttributes = 0;
  SdbLocation Location{1, 0};      // {Kind, Value}
  uint32_t Offset = 0;             // added to Location's value (members, elements)
  uint32_t Size = 0;               // bytes of the value; 0x10000 an array too big to hold

  // The value read last, the baseline, the sticky change flags and the marks of the bytes
  // that could not be read (nonzero: shown as "??"): one block of 4 x Size.
  std::vector<uint8_t> Buffers;
  static constexpr size_t kBufferCount = 4;
  uint8_t* Value() { return Buffers.empty() ? nullptr : Buffers.data(); }
  uint8_t* Previous() { return Buffers.empty() ? nullptr : Buffers.data() + Size; }
  uint8_t* Changed() { return Buffers.empty() ? nullptr : Buffers.data() + 2 * Size; }
  uint8_t* Unread() { return Buffers.empty() ? nullptr : Buffers.data() + 3 * Size; }
  bool HasBuffers() const { return !Buffers.empty(); }
  // Frees the buffers when the size changes (or is 0); the next read allocates them.
  void SetValueSize(uint32_t NewSize) {
    if (NewSize != Size || NewSize == 0) Buffers.clear();
    Size = NewSize;
  }

  QString Name;         // at most 255 characters
  QString AddressText;  // at most 127 characters
  QString ValueText;    // at most 511 characters, with change marks (0x15 ... 0x17)
  bool Editable = false;  // the value may be edited in place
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
  // The memory the item's value lies in; false when it names none (a register, a slot of
  // the stack frame whose address is not known). Default: a memory location as it is.
  bool (*WatchItemAddress)(const ZvWatchItem* Item, CpuLocation* At);
};
extern WatchItemOps WatchOps;
void RestoreDefaultWatchOps();

// Builds an item from its parts: symbol, type, name and location; type set and value read.
ZvWatchItem* NewWatchItem(QTreeWidgetItem* Parent, SdbSymbol* Symbol, int32_t Type, const QString& Name,
                          CpuLocation Location);
// The names of the three columns, their widths in characters of the text font (25 and
// 12), the header shown, the text font and the watch delegate.
void SetUpWatchColumns(QTreeWidget* Tree);
