#pragma once
// The MIPS system-coprocessor views: the "MIPS CP0" tree (command "mcp0": one row per CP0
// register, one child per bit field) and the "MIPS TLB" view (command "mtlb"). All target
// access goes through EjtagAccess. What they read and show is in plain functions on a
// tree widget and a line list, so tests call them without the MDI area. GUI thread only.
#include <QTreeWidgetItem>
#include <cstdint>
#include <string>
#include <vector>

class QTreeWidget;

// A register row and a field row (item type 1000).
class Cp0Item : public QTreeWidgetItem {
 public:
  Cp0Item(QTreeWidget* Tree, uint8_t Reg, uint8_t Sel, const char* Name, const char* Description);
  ~Cp0Item() override;
  uint8_t Reg, Sel;
  const char* Name;
  const char* Description;
  uint32_t Value = 0;
  bool Changed = false;
  bool ValueRead = false;  // Value was read (a row whose read failed shows ??)
};
class Cp0Field : public QTreeWidgetItem {
 public:
  Cp0Field(QTreeWidgetItem* Parent, uint8_t Msb, uint8_t Lsb, const char* Name, const char* Description);
  ~Cp0Field() override;
  uint8_t Lsb, Msb;
  const char* Name;
  const char* Description;
  uint32_t Value = 0;
  bool Changed = false;
};

// The tree's reading state: the next row and whether this is the first pass.
struct MipsCp0State {
  QTreeWidget* Tree = nullptr;
  int Cursor = 0;
  bool FirstPass = false;
};

// Rows and fields afresh, then the first pass of the values (in slices, see below).
void FillMipsCp0Tree(MipsCp0State& State);
// One slice of rows from the cursor (15 ms or 11 rows); First starts a first pass (values
// stored without change marks). Returns true when the pass reached the end.
bool ReadMipsCp0Values(MipsCp0State& State, bool First);
// "Copy all": every register row with the field rows of the expanded ones, in the text
// form of the watch trees (WatchOps.TreeItemToText).
QString MipsCp0TreeText(const QTreeWidget& Tree);

// The TLB view's data (the view's creator data, zeroed at creation).
struct MipsTlbData {
  uint8_t FirstFill;
  uint32_t Count;
  struct Entry {
    uint32_t EntryLo0, EntryLo1, PageMask, EntryHi;
    bool NotRead;  // its line shows ?? (the index or a word could not be written or read)
  } Entries[64];
};
// The view's lines after a refresh (Code 1: a first fill, which reads the entry count; one
// that could not read it shows no entry and reads it again at the next refresh).
std::vector<std::string> MipsTlbLines(MipsTlbData& Data, int Code);

void ShowMipsCp0();
void ShowMipsTlb();
