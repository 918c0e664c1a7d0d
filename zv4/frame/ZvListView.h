#pragma once
// The tree windows of the commands "l" and "vr": a linked list in target memory, each
// element a typed watch item, and the chip's peripheral registers found as "_A_" symbols
// of the loaded program, grouped by name. Both follow the poll list; the component
// ListViews registers the two commands. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include <QTreeWidgetItem>

#include "Sdb.h"
#include "TargetTypes.h"

// Command "l": opens a window on the list whose head pointer is at Location, with
// elements of the named type.
void ViewLinkedList(CpuLocation Location, const char* TypeName);
// Command "vr": opens the register tree, or brings the open one to the front.
void ViewRegisterTree();

// The elements of a list: the head word at Head is the first element's address, each
// element's first word the next one's. The walk stops at 0, 0xFFFFFFFF, a pointer back to
// Head, or after 100 elements. ReadWord reads one 32-bit word of the target.
std::vector<uint32_t> CollectListElements(CpuLocation Head, uint32_t (*ReadWord)(int32_t Space, uint32_t Address));

// The register group of a register name without its "_A_": the part before the first
// "_"; "P" and a digit keep those two characters (P0_DIR_REG: P0); a group of three or
// more characters that ends in a digit loses it (UART2_CTRL_REG: UART).
std::string RegisterGroupName(const char* Name);

// The register tree's group item: the group name, its register symbols (read only when
// the group is first expanded), and whether its registers are shown. Its child indicator
// is always shown.
class RegTreeItem : public QTreeWidgetItem {
 public:
  static constexpr int kType = 1000;
  RegTreeItem(QTreeWidget* Tree, const QString& Group);
  std::vector<SdbSymbol*> Symbols;
  bool Filled = false;
};
// The top-level group item with that text, or null.
RegTreeItem* FindRegisterGroup(QTreeWidget* Tree, const char* Name);

// Puts the "Debug Monitor" view into the target layer's window hooks. The component
// DebugMonitorView does so at start-up, with the command "!dm".
void InstallDebugMonitorView();
