#pragma once
// The Xtensa module's three windows, as data: the special-register tree ("xtsr", window
// "Xtensa Special Registers": the registers ticked in the Zv4.ini key XocdSr are read, 16
// per poll), the windowed-register tree ("xtwr", "Xtensa Windowed Registers": the whole
// physical register file with the current window marked) and the break-in test ("!xtbr",
// "Xtensa Break In": the core halted while its reset line is pulsed, again and again).
// The windows themselves belong to the generic tree and view forms: XtensaWindows opens
// them (its slots stay empty until a window layer is wired, and the commands then say that
// no window could be created). GUI thread only.
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

// ---- special registers
struct XtensaSrRow {
  uint32_t Number;
  std::string Name;         // column 1
  std::string Description;  // column 3 and the tool tip: "%s [%s]"
  bool Checked;             // the number's XocdSr bit
  std::string Value;        // column 2: "%08X" once read
};
struct XtensaSrTree {
  bool ShowReserved = false;
  uint32_t Cursor = 0;      // the row the next reading starts at
  bool ResizeColumns = false;  // set by the first reading and after a wrap
  std::vector<XtensaSrRow> Rows;
};
// The XocdSr selection as bits (missing bits count as clear), and back.
std::bitset<256> XtensaSrSelection();
void SetXtensaSrSelection(const std::bitset<256>& Bits);
// Clears and fills the rows, then reads values from the first row.
void FillXtensaSrTree(XtensaSrTree& Tree);
// From the cursor, each checked row's register alone; stops after 16 reads.
void ReadXtensaSrValues(XtensaSrTree& Tree);
// Column 0 of a row changed its check mark: the row's XocdSr bit follows.
void XtensaSrItemChanged(XtensaSrTree& Tree, size_t Row, bool Checked);
// The context menu: 0 show reserved, 1 hide reserved, 2 copy all (into *Clipboard),
// 3 check all, 4 uncheck all, 5 check defaults.
void XtensaSrAction(XtensaSrTree& Tree, int Index, std::string* Clipboard);
extern const char* const kXtensaSrActions[6];

// ---- the physical register file
struct XtensaWindowRow {
  std::string Range;   // column 0: "%u..%-2u"
  std::string Window;  // column 1: "AR%u..AR%-2u" for the rows of the current window
  std::string Regs[4]; // columns 2..5: "%08X"
  bool Current;        // the row belongs to the current window (its cells are selected)
};
// Rows from the top register down (N-4..N-1 first); remembers CpuPc.
std::vector<XtensaWindowRow> XtensaWindowRows();
// Whether CpuPc moved since the last XtensaWindowRows.
bool XtensaWindowRowsStale();

// ---- the break-in test
struct XtensaBreakInBlock {
  uint32_t RunCount;
  uint32_t RunTime;  // ms
  uint32_t LoopCount;
  uint32_t StopCount;
};
// One poll of the view: its lines, rewritten, and RunTime ms of reset pulses with halts.
void RefreshXtensaBreakIn(XtensaBreakInBlock* Block, std::vector<std::string>* Lines);

// ---- the commands
void ShowXtensaSpecialRegisters();  // "xtsr"
void ShowXtensaWindowedRegisters();  // "xtwr"
void ShowXtensaBreakIn(uint32_t LoopCount);  // "!xtbr [%N]"

enum XtensaWindowKind { kXtensaSrWindow = 0, kXtensaWrWindow = 1, kXtensaBreakInWindow = 2 };
struct XtensaWindowHooks {
  // Brings the open window of that kind to the front; false when none is open.
  bool (*Activate)(int Kind);
  // Opens and fills the tree of that kind; false when none could be made.
  bool (*CreateTree)(int Kind);
  // A view of 25 x 5 lines titled "Xtensa Break In" that calls RefreshXtensaBreakIn with
  // its copy of Block on every poll; false when none could be made.
  bool (*CreateBreakInView)(const XtensaBreakInBlock& Block);
};
extern XtensaWindowHooks XtensaWindows;
void RestoreDefaultXtensaWindows();
