#pragma once
// The call stack as the call-stack window reconstructs it: the PC frame, the frame of the
// return address, and every stack word that points just behind a call into a known
// function; with Show Analyzed only return addresses behind a branch with a fixed target,
// and frames whose call lands in another listed frame are confirmed. Plain functions over
// the target and the symbol database, so that tests read the frames without a window.
// GUI thread only.
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>

#include "TargetTypes.h"
#include "ZvRegistry.h"

// ZvPreferences.Flags: Show Analyzed (set) or Show All (clear).
constexpr uint32_t kPrefStackShowAnalyzed = 0x20000;

struct StackEntry {
  bool IsPcFrame = false;
  int32_t Space = 0;
  uint32_t Address = 0;  // the PC, or the call in front of a return address
  uint32_t Offset = 0;   // into the symbol that holds Address
  char Name[256] = {};   // that symbol (at most 60 characters)
  bool Flagged = false;  // the function has one of the type attributes 0x50000
  int32_t RaSpace = 0;
  uint32_t Ra = 0;
  CpuLocation FunctionStart{0, 0};
  uint32_t FunctionSize = 0;
  CpuLocation Target{0, 0};  // fixed branch target of the instruction; address 0xFFFFFFFF: none
  uint32_t Score = 0;
};
using StackList = std::list<StackEntry>;

constexpr uint32_t kNoCallTarget = 0xFFFFFFFFu;

// Builds one frame and appends it. Pc not 0: the PC frame at (PcSpace, Pc) (AddPcFrame,
// Ra only stored). Pc 0: Ra is a candidate return address. 4 when a frame was added or Ra
// lies in a symbol that is not a function (the scan skips the word), 1 when the candidate
// is no frame.
uint32_t CreateStackEntry(StackList& List, int32_t RaSpace, uint32_t Ra, int32_t PcSpace, uint32_t Pc);
// Appends the frame of the PC, at any address: without a symbol there (code the program
// does not describe) its name stays empty and the row shows the address alone.
void AddPcFrame(StackList& List, int32_t Space, uint32_t Pc, int32_t RaSpace = 1, uint32_t Ra = 0);
// The fixed branch target of the instruction at the location; address kNoCallTarget when
// its first successor is the next instruction.
CpuLocation CallSiteTarget(int32_t Space, uint32_t Address);
// Of neighbours equal in everything but their score, the last stays.
void RemoveDuplicateFrames(StackList& List);
// The main list's frames in order, each once, and after each flagged frame the next frame
// of the interrupt stack; scores for confirmed frames (+1) and the PC frame (+4096).
void MergeFrames(StackList& Result, StackList& IspList, const StackList& MainList);
// Scans the CPU's stack (or the selected thread's, ThreadStack not space 0) into List;
// Title gets the window's title.
void ScanStack(StackList& List, CpuLocation ThreadStack, QString* Title);
// The merged frames of the current stop, as the window lists them.
StackList BuildCallStack(CpuLocation ThreadStack, QString* Title);

// What one row shows.
struct StackRowView {
  QString Address;  // column 0: "%08X" of the frame's address
  QString Symbol;   // column 1: name (+0x offset); in parentheses when unconfirmed with Show All
  QString RaText;   // "%08X" of the return address
};
StackRowView DescribeFrame(const StackEntry& Frame, bool ShowAll);

// The saved stack pointer of the thread chosen in the OS-awareness windows (space 0: none).
extern ZvProvider<CpuLocation> SelectedThreadStack;
// The Xtensa module's own frames (the PC, the windowed registers, the stack area).
extern ZvHookList<StackList*> BuildXtensaCallStack;
