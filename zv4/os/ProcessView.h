#pragma once
// The processes of an MMU-less Linux target, without widgets: the kernel's task list
// walked from init_task (at most 50 tasks), each process's pid, name, flat-format flags,
// code and data ranges, whether a relocatable image of its name is loaded, and the one
// mapped process through which addresses of the relocatable space (7, "REL": the code
// first, the data right behind it) translate to the target's and back. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "TargetTypes.h"

constexpr size_t kMaxProcesses = 50;

struct ProcessEntry {
  std::string Name;
  int32_t Pid = -1;
  uint32_t HeaderAddress = 0, CodeStart = 0, CodeSize = 0, DataStart = 0, DataSize = 0, FlatFlags = 0;
  bool HasImage = false;
  bool Mapped = true;
  // The memory map's words (MapUnread: no mapping is taken from them) or the flat header's
  // flags could not be read: their columns show "??".
  bool MapUnread = false, FlagsUnread = false;
};

// One row as the window shows it.
struct ProcessRowText {
  std::string Text[5];
  bool Selectable = false;  // HasImage
  bool Shown = true;
};

// "ktrace", "gzdata", "gzip", "gotpic", "ram" for the set bits, separated by ",", then
// the remaining bits as "0x%X".
std::string FlatFlagsText(uint32_t Flags);
// Letters, digits, ".", "/" and "_" up to the first zero byte of the 16 bytes.
bool IsProcessName(const char* Bytes, size_t Length);

class ProcessList {
 public:
  // Code 2: forget everything; code 3: the image names and the task offsets again.
  void ForgetSymbols();
  // False when the program defines no init_task with a pid member.
  bool LookupSymbols();
  // Walks the task list; Rows follows the entries. True when anything changed (the
  // windows are then told that the process changed).
  bool Refresh(bool ShowAll);
  // A selectable row became current: its process alone of its name is mapped. True when
  // a mapping changed.
  bool MakeCurrent(int32_t Pid, int32_t PreviousPid);

  CpuLocation TargetToRel(CpuLocation At) const;
  CpuLocation RelToTarget(CpuLocation At) const;

  std::vector<ProcessEntry> Entries;
  std::vector<ProcessRowText> Rows;
  std::vector<std::string> ImageNames;

 private:
  ProcessRowText RowOf(const ProcessEntry& E, bool ShowAll) const;
  CpuLocation InitTask{0, 0};
  struct {
    uint32_t Pid = 0, Comm = 0, Tasks = 0, ActiveMm = 0, StartCode = 0, EndCode = 0, StartData = 0, StartBrk = 0;
  } Off;
};

// The list the process window and the address translations share.
extern ProcessList Processes;
