#pragma once
// The SWD debug module (debug module 5): the connect routine that fills SwdAccess, the
// crash-dump readers that take the memory slots' place, the survey of the debug port's
// access ports and CoreSight ROM table ("!swdr", window "SWD Registers"), the repeated
// run-and-stop test ("!swdb", window "SWD Break In"), and the chip services that the SWD
// and Cortex-M modules ask of the SoC and chip support.
//
// The windows themselves belong to the generic tree and view forms: the survey writes
// into a SwdTreeForm and the break-in test into lines; SwdWindows opens them (its slots
// stay empty until a window layer is wired, and the commands then say that no window
// could be created). Everything runs on the GUI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "TargetTypes.h"

class TargetMap;

// ---- connecting

// The connect routine of debug module 5 (the registered module's Connect).
bool ConnectSwd();
// Crash-dump mode: memory from the dump's sections (space 1); writes change nothing and
// fail (kPvNotOpen).
ProbeReadStatus DumpReadMemory(uint32_t Address, void* Buffer, uint32_t Length);
uint32_t DumpWriteMemory(uint32_t Address, const void* Data, uint32_t Length);

// ---- the access-port and ROM-table survey

// What the survey writes into: a tree of text items.
class SwdTreeForm {
 public:
  virtual ~SwdTreeForm() = default;
  // Appends an item under Parent (null: top level); returns it.
  virtual void* AddItem(void* Parent, const char* Text, bool HasChildren) = 0;
  virtual void ExpandItem(void* Item) = 0;
  // The key handler's answers: let the tree handle the key too; close the window.
  virtual void PassKey() {}
  virtual void Close() {}
};

// A SwdTreeForm that keeps its items (tests, and text output).
class SwdSurveyList : public SwdTreeForm {
 public:
  struct Item {
    int Parent;  // index of the parent item, -1 at the top level
    std::string Text;
    bool HasChildren;
    bool Expanded;
  };
  std::vector<Item> Items;
  int PassedKeys = 0;
  bool Closed = false;
  void* AddItem(void* Parent, const char* Text, bool HasChildren) override;
  void ExpandItem(void* Item) override;
  void PassKey() override { ++PassedKeys; }
  void Close() override { Closed = true; }
};

// Adds the survey's items to Form (appends below what it holds).
void ScanAccessPorts(SwdTreeForm& Form);
// The key handler of the survey window: Space scans again, Escape closes, Enter and the
// keys 33 to 40 pass to the tree.
void SwdSurveyKey(SwdTreeForm& Form, int Key);
// The CoreSight component preamble (CID1's class nibble is not compared).
bool IsStandardComponentId(uint8_t Cid3, uint8_t Cid2, uint8_t Cid1, uint8_t Cid0);
// "ARM Cortex-M3 r2p0 " and the like (at most 40 characters with the terminator).
void FormatCortexCpuid(char* Text, uint32_t Cpuid);

// "!swdr"
void ShowSwdRegisters();

// ---- the break-in test

// The view's user block.
struct SwdBreakInBlock {
  uint32_t RunCount;
  uint32_t RunTime;  // ms
  uint32_t LoopCount;
  uint32_t StopCount;
};
constexpr uint32_t kSwdBreakInDefaultLoops = 200;
// One refresh of the view: its lines, rewritten.
void RefreshSwdBreakIn(SwdBreakInBlock* Block, std::vector<std::string>* Lines);
// How often this module connected or ran the core itself (the break-in test): what
// the CPU module knew of the core's registers is then no longer known.
extern uint32_t SwdCoreRuns;
// "!swdb [%N]" (without an argument the count is 200).
void ShowSwdBreakIn(uint32_t LoopCount = kSwdBreakInDefaultLoops);

// ---- the window layer (empty slots: no window can be made)
struct SwdWindowHooks {
  // Brings the open window of that title to the front; false when none is open.
  bool (*Activate)(const char* Title);
  // A tree form titled Title whose keys go to SwdSurveyKey; null when none could be made.
  SwdTreeForm* (*CreateTree)(const char* Title);
  // A refresh-mode view of Columns x Lines that calls RefreshSwdBreakIn with its copy of
  // Block on every view poll; false when none could be made.
  bool (*CreateBreakInView)(const char* Title, uint32_t Columns, uint32_t Lines,
                            const SwdBreakInBlock& Block);
};
extern SwdWindowHooks SwdWindows;

// ---- chip services of the SoC and chip support that the SWD and Cortex-M modules use
enum SwdChipFamily : uint32_t {
  kChipDa14xxx = 1,
  kChipDa1458x = 2,
  kChipEfm32 = 3,
  kChipKinetis = 4,
  kChipNrf5x = 5,
  kChipDa1469x = 6,
};
struct SwdChipHooks {
  // The chip number (device word) when the detected family is Family, else 0; Force
  // detects again at once.
  uint32_t (*ChipOf)(uint32_t Family, bool Force);
  // DA14xxx: boot from its SPI flash area; DA1469x: reset into the boot ROM.
  void (*BootDa14xxxFromSpiFlash)(TargetMap* Area);
  void (*ResetDa1469xToBootRom)(TargetMap* Area);
  // Starts a Cortex-M0 program from its vector table without a VTOR write (DA14xxx and
  // DA1458x parts); default: xPSR, MSP and PC through CpuHooks, then run.
  void (*CortexM0StartFromVectorTable)(uint32_t TableAddress, const uint32_t* Vectors);
  // OS awareness: select the current thread (before a fault report on the process stack).
  void (*SelectCurrentOsThread)();
};
extern SwdChipHooks SwdChips;
// Both tables back to their defaults (tests).
void RestoreDefaultSwdHooks();
