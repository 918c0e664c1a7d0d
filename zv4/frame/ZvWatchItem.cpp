/*
 * Builds tree items that show one typed value of the target and supplies the fallback operations
 * on them. NewWatchItem() copies the symbol, stores name and location, then sets the type and
 * reads the value through the global WatchOps table; the type must come first, because the default
 * read takes its size from TypeIndex. The default expansion of a struct calls NewWatchItem() again
 * for its members, one level at a time. Updates and copies also look up WatchOps when they run, so
 * a replaced entry acts on existing items too.
 */
#include "ZvWatchItem.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "TargetMemory.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"

namespace {
constexpr int kMaxMemberDepth = 64;

// The type record behind typedefs and qualifiers.
const SdbType* Resolve(const SdbSymbol* Symbol, int32_t Type) {
  // A typedef keeps its target in W[0], a qualified or attributed type in W[1], so a typedef of a
  // const struct takes two steps. The step limit ends a chain that loops back on itself; the
  // record returned then is still a wrapper, which IsStruct() rejects.
  if (!Symbol) return nullptr;
  const SdbTypeTable* types = SdbSymbolTypes(Symbol);
  const SdbType* t = types ? SdbTypeAt(types, Type) : nullptr;
  for (int i = 0; t && i < kMaxMemberDepth; ++i) {
    if (t->Kind == kTypeTypedef)
      t = SdbTypeAt(types, t->W[0]);
    else if (t->Kind == kTypeQualified || t->Kind == kTypeAttributed)
      t = SdbTypeAt(types, t->W[1]);
    else
      break;
  }
  return t;
}

// W[3] is the member count that DefaultExpanded() loops over, so a struct without members gets no
// expander.
bool IsStruct(const SdbType* T) { return T && T->Kind == kTypeStruct && T->W[3] > 0; }

void DefaultSetType(ZvWatchItem* Item, int32_t Type) {
  Item->TypeIndex = uint32_t(Type);
  const SdbTypeTable* types = Item->Symbol ? SdbSymbolTypes(Item->Symbol) : nullptr;
  Item->Type = types ? SdbTypeAt(types, Type) : nullptr;
  // The expander must show while there are no children yet, since members are built only on
  // expansion.
  Item->setChildIndicatorPolicy(IsStruct(Resolve(Item->Symbol, Type)) ? QTreeWidgetItem::ShowIndicator
                                                                       : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void DefaultReadValue(ZvWatchItem* Item, int) {
  const SdbTypeTable* types = Item->Symbol ? SdbSymbolTypes(Item->Symbol) : nullptr;
  uint32_t size = types ? uint32_t(SdbTypeSize(types, int32_t(Item->TypeIndex))) : 0;
  const CpuLocation at{Item->Location.Kind, Item->Location.Value + Item->Offset};
  // A value shows only as read: what could not be read shows ??.
  uint8_t b = 0;
  uint16_t h = 0;
  uint32_t w = 0;
  switch (size) {
    case 1:
      Item->ValueText = ReadTarget8Checked(at.Space, at.Address, &b) ? QString::asprintf("0x%02X", b) : "??";
      break;
    case 2:
      Item->ValueText = ReadTarget16Checked(at.Space, at.Address, &h) ? QString::asprintf("0x%04X", h) : "??";
      break;
    case 4:
      Item->ValueText = ReadTarget32Checked(at.Space, at.Address, &w) ? QString::asprintf("0x%08X", w) : "??";
      break;
    default:
      if (IsStruct(Resolve(Item->Symbol, int32_t(Item->TypeIndex)))) {
        Item->ValueText = "{...}";
      } else {
        uint8_t bytes[16];
        // A longer value is cut to its first 16 bytes: of 20 bytes, the last 4 are neither read
        // nor shown.
        size = std::min<uint32_t>(size, sizeof bytes);
        Item->ValueText.clear();
        if (!ReadTargetMemoryChecked(at.Space, at.Address, bytes, size)) {
          Item->ValueText = "??";
          break;
        }
        for (uint32_t i = 0; i < size; ++i) Item->ValueText += QString::asprintf(i ? " %02X" : "%02X", bytes[i]);
      }
  }
  Item->AddressText = QString::asprintf("%08X", at.Address);
  Item->setText(0, Item->Name);
  Item->setText(1, Item->AddressText);
  Item->setText(2, Item->ValueText);
}

void DefaultExpanded(ZvWatchItem* Item) {
  const SdbType* t = Resolve(Item->Symbol, int32_t(Item->TypeIndex));
  // Children already present mean the members were built before; a second expansion would
  // otherwise list them twice.
  if (!IsStruct(t) || Item->childCount() > 0) return;
  const SdbNamePool* names = SdbSymbolNames(Item->Symbol);
  for (int32_t i = 0; i < t->W[3]; ++i) {
    const SdbMember& m = t->Members()[i];
    // The parent's offset goes into the child's location and the child's own Offset stays 0: for a
    // struct at 0x20000000, the member at offset 8 gets location 0x20000008.
    NewWatchItem(Item, Item->Symbol, m.Type, QString::fromLocal8Bit(SdbNameText(names, m.Name, false)),
                 CpuLocation{Item->Location.Kind, Item->Location.Value + Item->Offset + uint32_t(m.Offset)});
  }
}

void DefaultUpdateTree(QTreeWidgetItem* Item, int Code) {
  if (auto* watch = dynamic_cast<ZvWatchItem*>(Item)) WatchOps.ReadWatchValue(watch, Code);
  // Members below a collapsed item are not read and keep their old texts until an update finds the
  // item expanded.
  if (!Item->isExpanded()) return;
  for (int i = 0; i < Item->childCount(); ++i) DefaultUpdateTree(Item->child(i), Code);
}

// Down to MaxDepth levels below Depth.
void DefaultExpandTree(QTreeWidgetItem* Item, int MaxDepth, int Depth) {
  if (!Item || Depth >= MaxDepth) return;
  // Expanding comes before the children are counted, so that children added by a slot on the
  // expansion signal are visited as well.
  Item->setExpanded(true);
  for (int i = 0; i < Item->childCount(); ++i) DefaultExpandTree(Item->child(i), MaxDepth, Depth + 1);
}

void DefaultItemToText(QString* Text, int Depth, QTreeWidgetItem* Item) {
  // Two blanks per level, then the columns that are not empty: at depth 1 a member reads "  x
  // 20000004  0x0001".
  QString line = QString(Depth * 2, ' ') + Item->text(0);
  for (int column = 1; column < 3; ++column)
    if (!Item->text(column).isEmpty()) line += "  " + Item->text(column);
  *Text += line + '\n';
  if (!Item->isExpanded()) return;
  for (int i = 0; i < Item->childCount(); ++i) DefaultItemToText(Text, Depth + 1, Item->child(i));
}

void DefaultCopyItem(QTreeWidgetItem* Item, int) {
  if (!Item) return;
  QString text;
  WatchOps.TreeItemToText(&text, 0, Item);
  QApplication::clipboard()->setText(text);
}

// The entries are positional and must follow the field order of WatchItemOps; several share a
// signature, so a swapped pair would still compile.
constexpr WatchItemOps kDefaults{
    &DefaultSetType,
    &DefaultReadValue,
    &DefaultExpanded,
    +[](ZvWatchItem*) {},
    &DefaultUpdateTree,
    &DefaultExpandTree,
    &DefaultCopyItem,
    &DefaultItemToText,
    +[](const char*, int) { ZvPrint("Add watch: not available in this build.\n"); },
    +[](QObject*) -> QStyledItemDelegate* { return nullptr; },
    +[](const ZvWatchItem* Item, CpuLocation* At) {
      // For other kinds of location *At stays untouched, so callers must test the result first.
      if (!Item || (Item->Location.Kind != kLocAddress && Item->Location.Kind != kLocSpace8051)) return false;
      *At = CpuLocation{Item->Location.Kind, Item->Location.Value + Item->Offset};
      return true;
    },
};
}  // namespace

WatchItemOps WatchOps = kDefaults;

void RestoreDefaultWatchOps() { WatchOps = kDefaults; }

ZvWatchItem* NewWatchItem(QTreeWidgetItem* Parent, SdbSymbol* Symbol, int32_t Type, const QString& Name,
                          CpuLocation Location) {
  auto* item = new ZvWatchItem(Parent);
  if (Symbol) {
    // The item points to its own copy, so the caller's symbol need not outlive it.
    item->SymbolRecord = *Symbol;
    item->Symbol = &item->SymbolRecord;
  }
  item->Name = Name.left(255);
  item->Location = SdbLocation(Location.Space, Location.Address);
  // The name column is the builder's: the operations read and show address and value only.
  item->setText(0, item->Name);
  WatchOps.WatchSetType(item, Type);
  WatchOps.ReadWatchValue(item, 1);
  return item;
}

void SetUpWatchColumns(QTreeWidget* Tree) {
  Tree->setColumnCount(3);
  Tree->setHeaderLabels({"Name", "Address", "Value"});
  Tree->setHeaderHidden(false);
  Tree->setFont(ZvPreferences.TextFont);
  if (QStyledItemDelegate* delegate = WatchOps.NewWatchDelegate(Tree)) Tree->setItemDelegate(delegate);
  // Before the text cell is measured, 8 pixels stand in, giving columns of 200 and 96 pixels.
  const int cell = ZvPreferences.TextCell.width() > 0 ? ZvPreferences.TextCell.width() : 8;
  Tree->setColumnWidth(0, 25 * cell);
  Tree->setColumnWidth(1, 12 * cell);
}
