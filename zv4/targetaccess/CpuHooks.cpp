/*
 * Swaps the global hook table over to the configured CPU type and gives the CPU modules a few
 * shared helpers. A selection puts the type's installer into a table with empty operation slots
 * but the old data words, then runs it: a registered module fills the slots, and without one only
 * the break words are set. The helpers find a frame's return address, check and report register
 * writes, and pass a failed variable read on to the caller's watch.
 */
#include "CpuHooks.h"

#include "RunControl.h"
#include "CpuModule.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "Clock.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "ZvPrint.h"

CpuHooksTable CpuHooks{};

ReturnPlace FindReturnPlace(CpuLocation Pc, uint32_t (*Register)(int Dwarf), uint32_t* Slot) {
  SdbCfaRule rule;
  if (!SdbFindCfaRule(Pc.Space, Pc.Address, &rule)) return ReturnPlace::InRegister;
  if (rule.Return == kReturnUndefined) return ReturnPlace::Outermost;
  // Slot is written only past this test. The sum is the table register's value plus both offsets,
  // modulo 2^32: a register at 0x20001000 with offsets 16 and -4 gives 0x2000100C.
  if (rule.Return != kReturnSaved) return ReturnPlace::InRegister;
  *Slot = Register(rule.Register) + uint32_t(rule.Offset) + uint32_t(rule.ReturnOffset);
  return ReturnPlace::Saved;
}

namespace {
const char* const kCpuNames[] = {"CR16B",   "CR16C",    "ARM7TDMI", "ARM9TDMI", "CR16C+",
                                 "M8051EW", "Cortex-M", "M14K",     "Xtensa"};

// The module of the type, or the type's software-breakpoint words only.
void InstallCpu(uint32_t Cpu) {
  // The break words go in before InstallHooks runs, so the module's installer finds them set.
  if (CpuModule* module = CpuModuleFor(Cpu)) {
    const CpuBreakWords words = module->BreakWords();
    CpuHooks.CpuBreakSize = words.Size;
    CpuHooks.CpuBreakOpcode = words.Opcode;
    return module->InstallHooks();
  }
  const CpuBreakWords words = DefaultBreakWords(Cpu);
  CpuHooks.CpuBreakSize = words.Size;
  CpuHooks.CpuBreakOpcode = words.Opcode;
}

// One installer per type, so that CpuInstall keeps the type it was selected for.
template <uint32_t Cpu>
void InstallCpuOfType() {
  InstallCpu(Cpu);
}
constexpr CpuInstaller kInstallers[] = {
    InstallCpuOfType<0>, InstallCpuOfType<1>, InstallCpuOfType<2>,
    InstallCpuOfType<3>, InstallCpuOfType<4>, InstallCpuOfType<5>,
    InstallCpuOfType<6>, InstallCpuOfType<7>, InstallCpuOfType<8>,
};
// The array is indexed by the CPU code itself, so a new type needs its entry at the matching
// position; this check catches a wrong count, not a wrong order.
static_assert(sizeof kInstallers / sizeof kInstallers[0] == kCpuUnknown);
}  // namespace

const char* CpuTypeName(uint32_t Cpu) {
  return Cpu < sizeof kCpuNames / sizeof kCpuNames[0] ? kCpuNames[Cpu] : "<unknown>";
}

CpuInstaller CpuInstallerFor(uint32_t Cpu) {
  return Cpu < kCpuUnknown ? kInstallers[Cpu] : kInstallers[kCpuCr16b];
}

void SelectCpuModule() {
  CpuInstaller install = CpuInstallerFor(ZvConfig.Cpu);
  CodeSpace = 1;
  ResumeViewPolls();
  // Every operation slot empty, the data words kept.
  CpuHooksTable empty{};
  // The installer still sees the previous run state here; running flag, request and ticks are
  // reset only after it returns.
  empty.CpuRunRequest = CpuHooks.CpuRunRequest;
  empty.CpuRunning = CpuHooks.CpuRunning;
  empty.CpuPc = CpuHooks.CpuPc;
  empty.CpuBreakSize = CpuHooks.CpuBreakSize;
  empty.CpuBreakOpcode = CpuHooks.CpuBreakOpcode;
  empty.CpuRunTicks = CpuHooks.CpuRunTicks;
  empty.CpuInstall = install;
  CpuHooks = empty;
  // Must come after the assignment above, which would wipe the slots the installer fills.
  CpuHooks.CpuInstall();
  CpuHooks.CpuRunning = 0;
  CpuHooks.CpuRunRequest = kRunModuleSelected;
  CpuHooks.CpuRunTicks = zvclock::TickCountMs();
  ForgetLastStop();
  RemovePollEntry(nullptr, PollRunState);
  AddPollEntry(nullptr, PollRunState);
}

bool RegisterValueRefused(const char* Name, uint32_t Value, uint32_t Max) {
  // Max itself still fits: with Max 0xFFFF, 0xFFFF passes and 0x10000 is refused.
  if (Value <= Max) return false;
  ZvPrint("Error: Value 0x%X does not fit register %s (at most 0x%X); nothing written.\n", Value, Name, Max);
  return true;
}

void PrintRegisterHeld(const char* Label, uint32_t Held, uint32_t Written) {
  if (Held == Written)
    ZvPrint("%s set to %X\n", Label, Held);
  else
    ZvPrint("%s holds %X, not the %X written.\n", Label, Held, Written);
}

bool ReadVariableBytes(int32_t Space, uint32_t Address, uint8_t* Buffer, uint32_t Length) {
  if (ReadTargetMemoryChecked(Space, Address, Buffer, Length)) return true;
  NoteRegisterNotRead();
  return false;
}

bool RegisterWriteUnanswered(const ProbeCallWatch& Watch, const char* Name) {
  if (!Watch.Failed()) return false;
  ZvPrint("Cannot set register %s (no answer from the target).\n", Name);
  return true;
}
