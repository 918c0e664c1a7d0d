/*
 * Supplies the contents and commands of three Xtensa debug windows: a special-register tree, the
 * physical address-register file and a halt test. The tree's rows are built in one go, but its
 * values arrive in slices, each read call resuming at the cursor the last one left. Which
 * registers are read is kept in ZvConfig.XocdSr, so a selection outlasts a rebuild of the rows.
 * Windows open through the replaceable XtensaWindows hooks.
 */
#include "XtensaViews.h"

#include <QBitArray>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Clock.h"
#include "CpuHooks.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "XocdModule.h"
#include "XtensaModule.h"
#include "XtensaSpecialRegSet.h"
#include "XtensaSpecialRegs.h"
#include "ZvConfig.h"
#include "ZvPrint.h"

// The position of each text is the Index that XtensaSrAction switches on, so both must change
// together.
const char* const kXtensaSrActions[6] = {"Show reserved", "Hide reserved", "Copy all",
                                         "Check all",     "Uncheck all",   "Check defaults"};

namespace {
constexpr const char* kOnlyXocd = "This command is only usable with Xtensa OCD.\n";
constexpr uint32_t kReadsPerPoll = 16;
CpuLocation WindowRowsPc{-1, 0};

bool IsReserved(uint32_t Number) { return std::strncmp(XtensaSpecialRegTable(Number).Name, "RES", 3) == 0; }

std::string Hex8(uint32_t Value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", Value);
  return text;
}

// With these defaults nothing can be activated or created, so a Show command that gets past its
// module test ends in its failure message.
const XtensaWindowHooks kNoWindows{
    [](int) { return false; },
    [](int) { return false; },
    [](const XtensaBreakInBlock&) { return false; },
};
}  // namespace

XtensaWindowHooks XtensaWindows = kNoWindows;
void RestoreDefaultXtensaWindows() { XtensaWindows = kNoWindows; }

// ---- special registers

std::bitset<256> XtensaSrSelection() {
  std::bitset<256> bits;
  // A stored array shorter than 256 leaves the remaining registers unselected.
  for (int n = 0; n < 256 && n < ZvConfig.XocdSr.size(); ++n) bits.set(size_t(n), ZvConfig.XocdSr.testBit(n));
  return bits;
}

void SetXtensaSrSelection(const std::bitset<256>& Bits) {
  // setBit needs an index inside the array, so the size is fixed first.
  ZvConfig.XocdSr.resize(256);
  for (int n = 0; n < 256; ++n) ZvConfig.XocdSr.setBit(n, Bits.test(size_t(n)));
}

void FillXtensaSrTree(XtensaSrTree& Tree) {
  Tree.Rows.clear();
  const std::bitset<256> selected = XtensaSrSelection();
  for (uint32_t n = 0; n < 256; ++n) {
    if (IsReserved(n) && !Tree.ShowReserved) continue;
    const XtensaSpecialReg& row = XtensaSpecialRegTable(n);
    Tree.Rows.push_back({n, row.Name, std::string(row.Description) + " [" + row.Option + "]",
                         selected.test(n), ""});
  }
  Tree.Cursor = 0;
  Tree.ResizeColumns = true;
  ReadXtensaSrValues(Tree);
}

// Reads at most 16 selected registers per call; unselected rows are passed over without counting.
// With 40 selected, successive calls read 16, 16 and 8, and the third ends at the wrap to row 0.
// That break also ends the loop when nothing is selected.
void ReadXtensaSrValues(XtensaSrTree& Tree) {
  if (Tree.Rows.empty()) return;
  const std::bitset<256> selected = XtensaSrSelection();
  uint32_t reads = 0;
  if (Tree.Cursor >= Tree.Rows.size()) Tree.Cursor = 0;
  while (reads < kReadsPerPoll) {
    XtensaSrRow& row = Tree.Rows[Tree.Cursor];
    if (selected.test(row.Number)) {
      uint32_t value = 0;
      row.Value = XocdAccess.XocdReadSpecialRegs(&value, &row.Number, 1) == 0 ? Hex8(value) : "????????";
      ++reads;
    }
    if (++Tree.Cursor >= Tree.Rows.size()) {
      Tree.Cursor = 0;
      Tree.ResizeColumns = true;
      break;
    }
  }
}

void XtensaSrItemChanged(XtensaSrTree& Tree, size_t Row, bool Checked) {
  if (Row >= Tree.Rows.size()) return;
  Tree.Rows[Row].Checked = Checked;
  std::bitset<256> bits = XtensaSrSelection();
  // The row index is not the register number once reserved rows are hidden, so the bit is taken
  // from the row's Number.
  bits.set(Tree.Rows[Row].Number, Checked);
  SetXtensaSrSelection(bits);
}

void XtensaSrAction(XtensaSrTree& Tree, int Index, std::string* Clipboard) {
  switch (Index) {
    case 0: Tree.ShowReserved = true; break;
    case 1: Tree.ShowReserved = false; break;
    case 2: {
      std::string text;
      char line[256];
      for (const XtensaSrRow& row : Tree.Rows) {
        const std::string number = std::to_string(row.Number);
        std::snprintf(line, sizeof line, "%3s %-12s %-8s %s\n", number.c_str(), row.Name.c_str(),
                      row.Value.c_str(), row.Description.c_str());
        text += line;
      }
      if (Clipboard) *Clipboard = text;
      // Copying leaves the rows alone; falling through to the refill would blank the values read
      // so far and restart the cursor.
      return;
    }
    case 3: SetXtensaSrSelection(std::bitset<256>().set()); break;
    case 4: SetXtensaSrSelection(std::bitset<256>()); break;
    case 5: SetXtensaSrSelection(DefaultXtensaSpecialRegs(XtensaTargetKind.Kind)); break;
    default: return;
  }
  FillXtensaSrTree(Tree);
}

// ---- the physical register file

std::vector<XtensaWindowRow> XtensaWindowRows() {
  WindowRowsPc = CpuHooks.CpuPc;
  uint32_t regs[64] = {};
  // Registers that could not be read are shown as such, never as the zeros they hold.
  const bool read = XocdAccess.XocdReadWindowRegs(regs, 64) == 0;
  const uint32_t n = XtensaWindowRegisterCount(regs), mask = n - 1;
  // Register 72 counts in units of four registers. With 64 registers and a value of 15, base is
  // 60, and the mask wraps the window onto rows 60, 0, 4 and 8; row 0..3 is then labelled
  // AR4..AR7.
  const uint32_t base = 4 * XtensaRegisterSnapshot.Sr[72];
  std::vector<XtensaWindowRow> rows;
  char text[32];
  for (uint32_t a = n; a >= 4; a -= 4) {
    XtensaWindowRow row{};
    std::snprintf(text, sizeof text, "%u..%-2u", a - 4, a - 1);
    row.Range = text;
    for (int k = 0; k < 4; ++k) row.Regs[k] = read ? Hex8(regs[a - 4 + uint32_t(k)]) : "????????";
    for (uint32_t w = 0; w < 16; w += 4)
      if (a - 4 == ((base + w) & mask)) row.Current = true;
    if (row.Current) {
      std::snprintf(text, sizeof text, "AR%u..AR%-2u", (a - 4 - base) & mask, (a - 1 - base) & mask);
      row.Window = text;
    }
    rows.push_back(row);
  }
  return rows;
}

// Compares against the PC noted when the rows were last built, so a change of registers at an
// unchanged PC does not count as stale.
bool XtensaWindowRowsStale() { return !(WindowRowsPc == CpuHooks.CpuPc); }

// ---- the break-in test

void RefreshXtensaBreakIn(XtensaBreakInBlock* Block, std::vector<std::string>* Lines) {
  char text[64];
  Lines->clear();
  std::snprintf(text, sizeof text, "Run time: %u ms.", Block->RunTime);
  Lines->push_back(text);
  std::snprintf(text, sizeof text, "Loop count: %u", Block->LoopCount);
  Lines->push_back(text);
  std::snprintf(text, sizeof text, "Run count: %u", Block->RunCount);
  Lines->push_back(text);
  ++Block->RunCount;
  // RunTime is widened before the conversion from ms to ns, as a 32-bit product would overflow
  // from 4295 ms.
  const uint64_t end = zvclock::NowNs() + uint64_t(Block->RunTime) * 1000000;
  while (zvclock::NowNs() < end) {
    JtagAccess.JtagSetPin(7, 0);
    XocdAccess.XocdCpuHaltControl(1);
    JtagAccess.JtagSetPin(7, 1);
    zvclock::SleepMs(1);
    // A clean stop is a DOSR read that shows OCD mode: one that could not be read is none.
    uint32_t dosr = 0;
    if (XocdReadJtagChecked(kXocdDosr, &dosr) && (dosr & kDosrInOcdMode) && !(dosr & kDosrReserved)) {
      // Counts clean stops in a row, carried over between calls in Block; one miss restarts it.
      // The old value is tested, so the count can pass 100 and is cut back below for display.
      if (Block->StopCount++ > 100) break;
    } else {
      Block->StopCount = 0;
    }
  }
  if (Block->StopCount > 100) Block->StopCount = 100;
  std::snprintf(text, sizeof text, "Stop count: %u", Block->StopCount);
  Lines->push_back(text);
}

// ---- the commands

void ShowXtensaSpecialRegisters() {
  if (CurrentDebugModule() != kModuleXocd) {
    ZvPrint("%s", kOnlyXocd);
    return;
  }
  if (XtensaWindows.Activate(kXtensaSrWindow)) return;
  if (!XtensaWindows.CreateTree(kXtensaSrWindow)) ZvPrint("TreeCreate failed.\n");
}

void ShowXtensaWindowedRegisters() {
  if (CurrentDebugModule() != kModuleXocd) {
    ZvPrint("%s", kOnlyXocd);
    return;
  }
  if (XtensaWindows.Activate(kXtensaWrWindow)) return;
  if (!XtensaWindows.CreateTree(kXtensaWrWindow)) ZvPrint("TreeCreate failed.\n");
}

void ShowXtensaBreakIn(uint32_t LoopCount) {
  // Tried before the module test, so a window already open comes up whatever debug module is
  // current.
  if (XtensaWindows.Activate(kXtensaBreakInWindow)) return;
  if (CurrentDebugModule() != kModuleXocd) {
    ZvPrint("%s", kOnlyXocd);
    return;
  }
  if (!XtensaWindows.CreateBreakInView({0, 10, LoopCount, 0})) ZvPrint("ViewCreate failed.\n");
}
