#include "CpuHooks.h"

#include "RunControl.h"
#include "TargetModules.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "Clock.h"

CpuHooksTable CpuHooks{};

namespace {
const char* const kCpuNames[] = {"CR16B",   "CR16C",    "ARM7TDMI", "ARM9TDMI", "CR16C+",
                                 "M8051EW", "Cortex-M", "M14K",     "Xtensa"};

// What a module that this build does not contain leaves in the table: its
// software-breakpoint words, nothing else.
void SetBreakWords(uint32_t Size, uint32_t Opcode) {
  CpuHooks.CpuBreakSize = Size;
  CpuHooks.CpuBreakOpcode = Opcode;
}
void InstallArm() {
  if (TargetModules.InstallArmHooks) return TargetModules.InstallArmHooks();
  SetBreakWords(4, 0);
}
void InstallCortex() {
  if (TargetModules.InstallCortexHooks) return TargetModules.InstallCortexHooks();
  SetBreakWords(2, 0xBE00);
}
void InstallCr16() {
  if (TargetModules.InstallCr16Hooks) return TargetModules.InstallCr16Hooks();
  SetBreakWords(2, 0x00CA);
}
void InstallMips() {
  if (TargetModules.InstallMipsHooks) return TargetModules.InstallMipsHooks();
  SetBreakWords(4, 0x7000003F);
}
void InstallXtensa() {
  if (TargetModules.InstallXtensaHooks) return TargetModules.InstallXtensaHooks();
  SetBreakWords(3, 0x004000);
}
}  // namespace

const char* CpuTypeName(uint32_t Cpu) {
  return Cpu < sizeof kCpuNames / sizeof kCpuNames[0] ? kCpuNames[Cpu] : "<unknown>";
}

CpuInstaller CpuInstallerFor(uint32_t Cpu) {
  switch (Cpu) {
    case kCpuArm7:
    case kCpuArm9:
      return InstallArm;
    case kCpuCortexM:
      return InstallCortex;
    case kCpuM14k:
      return InstallMips;
    case kCpuXtensa:
      return InstallXtensa;
    default:
      return InstallCr16;
  }
}

void SelectCpuModule() {
  CpuInstaller install = CpuInstallerFor(ZvConfig.Cpu);
  CodeSpace = 1;
  ResumeViewPolls();
  // Every operation slot empty, the data words kept.
  CpuHooksTable empty{};
  empty.CpuRunRequest = CpuHooks.CpuRunRequest;
  empty.CpuRunning = CpuHooks.CpuRunning;
  empty.CpuPc = CpuHooks.CpuPc;
  empty.CpuBreakSize = CpuHooks.CpuBreakSize;
  empty.CpuBreakOpcode = CpuHooks.CpuBreakOpcode;
  empty.CpuRunTicks = CpuHooks.CpuRunTicks;
  empty.CpuInstall = install;
  CpuHooks = empty;
  CpuHooks.CpuInstall();
  CpuHooks.CpuRunning = 0;
  CpuHooks.CpuRunRequest = kRunModuleSelected;
  CpuHooks.CpuRunTicks = zvclock::TickCountMs();
  RemovePollEntry(nullptr, PollRunState);
  AddPollEntry(nullptr, PollRunState);
}
