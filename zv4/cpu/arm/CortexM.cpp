#include "CortexM.h"
#include "ZvHtml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <strings.h>

#include "CpuHooks.h"
#include "CpuModule.h"
#include "CpuPanel.h"
#include "RunControl.h"
#include "Sdb.h"
#include "SwdModule.h"
#include "TargetAccess.h"
#include "TargetAreas.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "ThumbDisassembler.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ProbeBinding.h"
#include "ZvPrint.h"

uint8_t CortexHalted = 0;
CortexDisplayCache CortexDisplay{};

namespace {

// DHCSR bits.
constexpr uint32_t kCDebugEn = 1u << 0, kCHalt = 1u << 1, kCStep = 1u << 2,
                   kCMaskInts = 1u << 3, kCSnapStall = 1u << 5, kSRegRdy = 1u << 16,
                   kSHalt = 1u << 17, kSSleep = 1u << 18, kSLockup = 1u << 19,
                   kSRetire = 1u << 24, kSReset = 1u << 25;
constexpr uint32_t kRegWrite = 0x10000;  // DCRSR.REGWnR
// DFSR bits (write one to clear).
constexpr uint32_t kDfsrHalted = 1u << 0, kDfsrBkpt = 1u << 1, kDfsrDwtTrap = 1u << 2, kDfsrVcatch = 1u << 3,
                   kDfsrExternal = 1u << 4, kDfsrAll = 0x1F;
constexpr uint8_t kMarkChanged = 21, kMarkRedraw = 23;
constexpr const char* kCpuName = "Cortex-M";

// A word with its verdict: false when it could not be read (*Value untouched).
[[nodiscard]] bool Read32Checked(uint32_t Address, uint32_t* Value) { return SwdReadWord(Address, Value); }
// The core's debug and system registers (DHCSR, DEMCR, AIRCR, VTOR, DFSR, DCRSR, DCRDR)
// answer every access: their writes are posted. Each write has its own verdict without a
// round trip of its own: the probe's answer to the write request (true when it came and
// said done; a request that failed is counted for the caller's ProbeCallWatch, and in an
// operation the calls after it fail at once). Whether the target took the batch, the read
// that follows answers (a bus fault fails that read): no write is taken as done from a
// value read after it that was not read.
[[nodiscard]] bool Write32(uint32_t Address, uint32_t Value) { return SwdPostWord(Address, Value) == 0; }

// S_HALT of a DHCSR word that was read; all ones (a data line that floats high) is no
// valid DHCSR and counts as running. Whether it was read at all is the read's verdict,
// never the word: a reply cut short mixes the fill with the bytes read.
bool HaltedIn(uint32_t Dhcsr) {
  if (Dhcsr == 0xFFFFFFFF) return false;
  return (Dhcsr & kSHalt) != 0;
}

// The registers 0 to 20 as the core holds them, each known from its last read while the
// core has stayed halted since: a run, a step, a write to DHCSR or AIRCR, a DHCSR read that
// shows the core running, an instruction retired or a reset, and the SWD module's own runs
// of the core forget them all; a register write forgets that register. The register window
// reads only what is not known.
struct KnownRegisters {
  uint32_t Mask = 0;
  uint32_t Value[21] = {};
  uint32_t SwdRuns = 0;
};
KnownRegisters Known;
void ForgetRegisters() { Known.Mask = 0; }
bool IsKnown(int Reg) {
  if (Known.SwdRuns != SwdCoreRuns) {
    Known.SwdRuns = SwdCoreRuns;
    ForgetRegisters();
  }
  return Reg >= 0 && Reg <= 20 && (Known.Mask >> Reg & 1);
}
void Learn(int Reg, uint32_t Value) {
  if (Reg < 0 || Reg > 20) return;
  Known.Value[Reg] = Value;
  Known.Mask |= 1u << Reg;
}
// A core in lockup (a fault it could not take, as out of a blank vector table) executes
// nothing until it is stopped or reset, while its run state reads "running": said once for
// each lockup.
bool LockupSaid = false;
void NoteLockup(uint32_t Dhcsr) {
  if (Dhcsr == 0xFFFFFFFF) return;  // no valid DHCSR: nothing known
  const bool Locked = (Dhcsr & kSLockup) && !(Dhcsr & kSHalt);
  if (Locked && !LockupSaid)
    ZvPrint("The CPU is locked up: it met a fault it could not take (a blank vector table?). A stop (g-) "
            "or a reset (r, rd) ends the lockup.\n");
  LockupSaid = Locked;
}
// A DHCSR word that was read: the registers known and the lockup follow it.
uint32_t NoteDhcsr(uint32_t Dhcsr) {
  if (!HaltedIn(Dhcsr) || (Dhcsr & (kSRetire | kSReset))) ForgetRegisters();
  NoteLockup(Dhcsr);
  return Dhcsr;
}
// DHCSR with the read's verdict. One that could not be read says nothing of the core: no
// lockup is noted, and no register is known any longer.
[[nodiscard]] bool ReadDhcsr(uint32_t* Dhcsr) {
  if (!Read32Checked(kCortexDhcsr, Dhcsr)) {
    ForgetRegisters();
    return false;
  }
  NoteDhcsr(*Dhcsr);
  return true;
}
// Whether a DHCSR read now shows the core halted (one not read counts as running).
bool HaltedNow() {
  uint32_t Dhcsr = 0;
  return ReadDhcsr(&Dhcsr) && HaltedIn(Dhcsr);
}
// Whether the debugger's last write of DHCSR asked for a step: DFSR.HALTED is set by a step
// and by a halt request alike, and only the debugger knows which one it asked for.
bool StepAsked = false;
[[nodiscard]] bool WriteDhcsr(uint32_t Value) {
  ForgetRegisters();
  StepAsked = Value == kCortexStepReq;
  return Write32(kCortexDhcsr, Value);
}

uint32_t ReadReg(int Reg) { return CpuHooks.CpuReadRegister ? CpuHooks.CpuReadRegister(Reg) : 0; }
void WriteReg(int Reg, uint32_t Value) {
  if (CpuHooks.CpuWriteRegister) CpuHooks.CpuWriteRegister(Reg, Value);
}

// ---- symbols of the loaded program

// The symbol holding a code address: its name (at most 60 characters) and the offset.
bool SymbolAt(int32_t Space, uint32_t Address, char* Name, uint32_t* Offset) {
  Name[0] = 0;
  *Offset = 0;
  SdbSymbol* Symbol = SdbSymbolAt(Space, Address, Offset);
  if (!Symbol) return false;
  std::snprintf(Name, 61, "%s", SdbSymbolName(Symbol, false));
  return Name[0] != 0;
}

// "name+0x1C", "name", or empty; at most 60 characters.
void SymbolText(int32_t Space, uint32_t Address, char* Text) {
  char Name[64];
  uint32_t Offset = 0;
  Text[0] = 0;
  if (!SymbolAt(Space, Address, Name, &Offset)) return;
  if (Offset)
    std::snprintf(Text, 61, "%s+0x%X", Name, Offset);
  else
    std::snprintf(Text, 61, "%s", Name);
}

// The compiler's switch-table helpers, which a step over a call must follow.
bool IsSwitchRoutine(uint32_t Destination) {
  char Name[64];
  uint32_t Offset = 0;
  if (!SymbolAt(int32_t(CodeSpace), Destination, Name, &Offset)) return false;
  return Offset < 256 && std::strstr(Name, "_gnu_") && std::strstr(Name, "_case_");
}

// ---- decoding at the target

struct Decoded {
  ThumbDecode D{};
  uint8_t Length = 0;
};

Decoded DecodeAt(int Space, uint32_t Address) {
  uint8_t Bytes[8];
  ReadTargetMemory(Space, Address, Bytes, 8);
  Decoded Out;
  char Text[kThumbTextSize];
  Out.Length = DisassembleThumb(&Out.D, Text, Space, Address, Bytes, nullptr);
  return Out;
}

// A register as the instruction at Address sees it (PC reads as the address + 4).
uint32_t RegisterAt(uint8_t Reg, uint32_t Address) {
  return Reg == 15 ? Address + 4 : ReadReg(Reg);
}

int CountRegisters(uint32_t List) { return __builtin_popcount(List); }

// Where an instruction that loads the PC from memory finds the new PC: LDM/POP with PC
// in the list (the PC is the highest register), or LDR PC.
uint32_t PcLoadAddress(const ThumbDecode& D, uint32_t Address) {
  if (D.RegList) {
    const uint32_t Base = RegisterAt(D.BaseReg == 0xFF ? 13 : D.BaseReg, Address);
    const int Others = CountRegisters(D.RegList & 0x7FFF);
    const uint32_t First = (D.Flags & kThumbDecrement) ? Base - 4 * uint32_t(Others + 1) : Base;
    return First + 4 * uint32_t(Others);
  }
  if (D.BaseReg == 15 && D.Target) return D.Target;  // a literal
  uint32_t At = RegisterAt(D.BaseReg, Address);
  if (!(D.Flags & kThumbPostIndexed)) At += uint32_t(D.Offset);
  if (D.IndexReg != 0xFF) At += RegisterAt(D.IndexReg, Address) << D.Shift;
  return At;
}

// Set when a successor needed a word of memory that could not be read: such a successor is
// not known (no address is made of the fill).
bool SuccessorNotRead = false;
uint32_t SuccessorWord(uint32_t Address, uint32_t Bytes) {
  uint8_t b8 = 0;
  uint16_t b16 = 0;
  uint32_t b32 = 0;
  const bool Read = Bytes == 1 ? ReadTarget8Checked(1, Address, &b8)
                  : Bytes == 2 ? ReadTarget16Checked(1, Address, &b16)
                               : ReadTarget32Checked(1, Address, &b32);
  if (!Read) SuccessorNotRead = true;
  return Bytes == 1 ? b8 : Bytes == 2 ? b16 : b32;
}

// The destination of an instruction that writes the PC other than as a direct branch
// (kThumbWritesPc): loaded from memory, or MOV/ADD PC, Rm.
uint32_t WrittenPc(const ThumbDecode& D, uint32_t Address) {
  if (D.Flags & kThumbFromMemory) return SuccessorWord(PcLoadAddress(D, Address), 4);
  const uint32_t Source = RegisterAt(D.IndexReg, Address);
  return D.BaseReg == 15 ? Address + 4 + Source : Source;
}

// TBB/TBH: the table entry (bytes or halfwords) counts halfwords from the PC.
uint32_t TableBranchTarget(const ThumbDecode& D, uint32_t Address) {
  const uint32_t Base = RegisterAt(D.BaseReg, Address);
  const uint32_t Index = RegisterAt(D.IndexReg, Address);
  const uint32_t Entry = D.Kind == kThumbTbh ? SuccessorWord(Base + (Index << 1), 2)
                                             : SuccessorWord(Base + Index, 1);
  return Address + 4 + 2 * Entry;
}

// The destination of a branch or call: its register, or the decoded target.
uint32_t BranchDestination(const ThumbDecode& D) {
  return D.Reg != 0xFF ? ReadReg(D.Reg) : D.Target;
}

bool PopsPc(const ThumbDecode& D) { return D.Kind == kThumbPop && (D.RegList & (1u << 15)); }
uint32_t PoppedPc(const ThumbDecode& D) {
  const int Others = CountRegisters(D.RegList & 0x7FFF);
  return SuccessorWord(ReadReg(kCortexRegSp) + 4 * uint32_t(Others), 4);
}
bool LoadsPcFromMemory(const ThumbDecode& D) {
  return (D.Flags & kThumbWritesPc) && (D.Flags & kThumbFromMemory);
}

// ---- the register window

struct Snapshot {
  uint32_t R[13], Sp, Lr, Pc, Psr, Msp, Psp, Ctl, Dhcsr, Pcsr;
};

void PrintValueLine(int Line, const char* Name, uint32_t Value, uint8_t Mark) {
  CpuPrintf(&CpuWindow, uint32_t(Line), 0, "%s%c%08X%c", Name, Mark, Value, kMarkRedraw);
}

// The register lines' labels, R0 to R12.
const char* const kRegisterLabels[13] = {"R0 : ", "R1 : ", "R2 : ", "R3 : ", "R4 : ", "R5 : ", "R6 : ",
                                         "R7 : ", "R8 : ", "R9 : ", "R10: ", "R11: ", "R12: "};
// Whether the register window has shown values read from the core since the module was
// installed, and whether its value lines show them as stale (the core runs).
bool ValuesRead = false;
bool StaleShown = false;
// Whether the register lines show the registers as not read (a look at the halted core whose
// register read failed).
bool NotReadShown = false;
// Whether the DHCSR line shows "??" (the last look could not read it).
bool DhcsrNotReadShown = false;

// A value line while the core runs: the last value read, marked stale; the label alone
// before any was read.
void PrintStaleLine(int Line, const char* Name, uint32_t Value) {
  if (ValuesRead)
    PrintValueLine(Line, Name, Value, kCpuMarkStale);
  else
    CpuPrintf(&CpuWindow, uint32_t(Line), 0, "%s", Name);
}

void ComposePsrLine(uint32_t Psr, uint8_t Mark) {
  char* L = CpuPanelLineBuffer(&CpuWindow, 1);
  const struct {
    int Bit;
    char Letter;
  } Flags[] = {{24, 'T'}, {27, 'Q'}, {28, 'V'}, {29, 'C'}, {30, 'Z'}, {31, 'N'}};
  int n = std::sprintf(L, "PSR: %c", Mark);
  for (const auto& F : Flags) L[n++] = (Psr >> F.Bit) & 1 ? F.Letter : ' ';
  if (Psr & 0xFF)
    n += std::sprintf(L + n, "%02X", Psr & 0xFF);
  else
    n += std::sprintf(L + n, "  ");
  L[n++] = char(kMarkRedraw);
  L[n] = 0;
  CpuPanelUpdateLine(&CpuWindow, 1);
}

void ComposeDhcsrLine(uint32_t Dhcsr, uint8_t Mark) {
  char* L = CpuPanelLineBuffer(&CpuWindow, 19);
  const struct {
    uint32_t Bit;
    char Letter;
  } Flags[] = {{kSLockup, 'L'}, {kSSleep, 'S'}, {kSHalt, 'H'}, {kCMaskInts, 'm'},
               {kCStep, 's'},   {kCHalt, 'h'},  {kCDebugEn, 'd'}};
  int n = std::sprintf(L, "DHC:  %c", Mark);
  for (const auto& F : Flags) L[n++] = (Dhcsr & F.Bit) ? F.Letter : ' ';
  L[n++] = char(kMarkRedraw);
  L[n] = 0;
  CpuPanelUpdateLine(&CpuWindow, 19);
}

void TableHeader(char*& Out, const char* Title, uint32_t Value) {
  Out += std::sprintf(Out, "<TABLE border=\"1\">");
  Out += std::sprintf(Out, "<TR> <TH align=left>%s</TH> <TH align=center>&nbsp;0x%08X&nbsp;</TH> </TR>",
                      Title, Value);
}
void TableRow(char*& Out, const char* Name, uint32_t Value) {
  Out += std::sprintf(Out, "<TR> <TD>%s</TD> <TD align=center>%x</TD> </TR>", Name, Value);
}

// ---- the register-name table
struct NamedRegister {
  const char* Name;
  int Reg;
  int Byte;  // -1: the whole word
};
const NamedRegister kRegisterNames[] = {
    {"R0", 0, -1},         {"R1", 1, -1},        {"R2", 2, -1},          {"R3", 3, -1},
    {"R4", 4, -1},         {"R5", 5, -1},        {"R6", 6, -1},          {"R7", 7, -1},
    {"R8", 8, -1},         {"R9", 9, -1},        {"R10", 10, -1},        {"R11", 11, -1},
    {"R12", 12, -1},       {"SP", 13, -1},       {"LR", 14, -1},         {"PC", 15, -1},
    {"xPSR", 16, -1},      {"MSP", 17, -1},      {"PSP", 18, -1},        {"CTL", 20, -1},
    {"PRIMASK", 20, 0},    {"BASEPRI", 20, 1},   {"FAULTMASK", 20, 2},   {"CONTROL", 20, 3},
    {"N/A", 255, -1},
};

uint32_t Le32(const uint8_t* B) {
  return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
}

// The first code-bytes record of the loaded files.
bool FirstCode(int32_t* Kind, uint32_t* Address, const uint8_t** Bytes, uint32_t* Length) {
  if (!g_SdbRoot) return false;
  for (SdbDatabase* Db = g_SdbRoot->FirstDatabase; Db; Db = Db->NextDatabase)
    for (SdbModule* M = Db->FirstModule; M; M = M->NextModule) {
      if (M->CodeIdx.Count() == 0) continue;
      auto* C = static_cast<SdbCode*>(M->CodeIdx.At(0));
      *Kind = C->Kind;
      *Address = C->Address;
      *Bytes = C->Data;
      *Length = C->Length;
      return true;
    }
  return false;
}

TargetMap* MapOfType(uint32_t Type) {
  for (TargetMap* M : TargetAreas)
    if (M->Type == Type) return M;
  return nullptr;
}

// A program image of at least 64 bytes at 0x20000000: its first two vectors.
bool RamImage(uint32_t Vectors[2]) {
  uint8_t Bytes[64];
  if (!SdbReadCodeBytes(1, 0x20000000, Bytes, sizeof Bytes)) return false;
  Vectors[0] = Le32(Bytes);
  Vectors[1] = Le32(Bytes + 4);
  return true;
}

// Whether the loaded images hold code in the area.
bool CodeIn(const TargetMap& Area) {
  if (!g_SdbRoot) return false;
  for (SdbDatabase* Db = g_SdbRoot->FirstDatabase; Db; Db = Db->NextDatabase)
    for (SdbModule* M = Db->FirstModule; M; M = M->NextModule)
      for (int32_t i = 0; i < M->CodeIdx.Count(); ++i) {
        const auto* C = static_cast<const SdbCode*>(M->CodeIdx.At(i));
        if (C->Length && AreaHolds(Area, C->Kind, C->Address)) return true;
      }
  return false;
}

// The first code record when it lies in space 1 at 0x20000000 or above.
bool FirstCodeInRam(uint32_t* Address, uint32_t Vectors[2]) {
  int32_t Kind = 0;
  const uint8_t* Bytes = nullptr;
  uint32_t Length = 0;
  if (!FirstCode(&Kind, Address, &Bytes, &Length) || Kind != 1 || *Address < 0x20000000 ||
      Length < 8)
    return false;
  Vectors[0] = Le32(Bytes);
  Vectors[1] = Le32(Bytes + 4);
  return true;
}

}  // namespace

// ---- installation

void InstallCortexHooks() {
  ForgetRegisters();
  ValuesRead = false;
  StaleShown = false;
  NotReadShown = false;
  DhcsrNotReadShown = false;
  LockupSaid = false;
  CpuHooks.CpuAnnounce = CortexAnnounce;
  CpuHooks.CpuShowRegisters = CortexShowRegisters;
  CpuHooks.CpuRegisterLineActivate = CortexRegisterLineActivate;
  CpuHooks.CpuRegisterLineHelp = CortexRegisterLineHelp;
  CpuHooks.CpuRegisterLineValue = CortexRegisterLineValue;
  CpuHooks.CpuReadRegister = CortexReadRegister;
  CpuHooks.CpuWriteRegister = CortexWriteRegister;
  if (TargetSeams.CrashdumpLoaded()) {
    CpuHooks.CpuReadRegister = TargetSeams.DumpReadCpuRegister;
    CpuHooks.CpuWriteRegister = [](int, uint32_t) {};
  }
  CpuHooks.CpuSetRegisterByName = CortexSetRegisterByName;
  CpuHooks.CpuDisableInterrupts = CortexDisableInterrupts;
  CpuHooks.CpuReadPc = CortexReadPc;
  CpuHooks.CpuWritePc = CortexWritePc;
  CpuHooks.CpuIsRunning = CortexIsRunning;
  if (TargetSeams.CrashdumpLoaded()) CpuHooks.CpuIsRunning = [] { return !(CortexHalted = 1); };  // a dump is a stopped target
  CpuHooks.CpuRun = CortexRun;
  CpuHooks.CpuHalt = CortexHalt;
  CpuHooks.CpuStep = CortexStep;
  CpuHooks.CpuDisassemble = CortexDisassemble;
  CpuHooks.CpuNextPcs = CortexNextPcs;
  CpuHooks.CpuReturnAddress = CortexReturnAddress;
  CpuHooks.CpuStepInfo = CortexStepInfo;
  CpuHooks.CpuCallTarget = CortexCallTarget;
  CpuHooks.CpuBreakLength = CortexBreakLength;
  CpuHooks.CpuSaveRegisters = CortexSaveRegisters;
  // The system region (debug, system control, the core's timers): its registers do not
  // read back what was written (DCRSR is write-only, DHCSR and AIRCR take a key).
  CpuHooks.CpuWriteNotReadBack = [](int32_t, uint32_t Address) { return Address >= 0xE0000000u; };
  CpuHooks.CpuBreakSize = 2;
  CpuHooks.CpuBreakOpcode = 0xBE00;  // BKPT #0
  // A DHCSR that is no valid answer (no probe, no power) leaves the core "running"; a crash
  // dump is a stopped core.
  CortexHalted = TargetSeams.CrashdumpLoaded() || HaltedNow() ? 1 : 0;
}

void CortexAnnounce() {
  CpuWindow.Title = kCpuName;
  TargetSeams.CpuWindowTitle(kCpuName);
  ZvPrint("Initialized for Cortex-M CPU\n");
}

// ---- run control

namespace {
// The probe reports that it no longer reaches the target (no power, or gone).
bool TargetLost() { return ProbeLinkOk.load() == 0; }
}  // namespace

bool CortexIsRunning() {
  CortexHalted = HaltedNow() ? 1 : 0;
  // Without an answer of the target its run state is not known: the one shown stays.
  if (TargetLost()) return CpuHooks.CpuRunning != 0;
  return !CortexHalted;
}

void CortexRun() {
  // The reasons of the last halt go: DFSR then says why this run ends.
  // (A request that was not answered is no run: nothing is asked after it.)
  if (Write32(kCortexDfsr, kDfsrAll)) (void)WriteDhcsr(kCortexRun);  // the watch and the read below say
  CortexIsRunning();
}

// (A start or stop the target did not take is said by run control, as on every family.)
void CortexHalt() {
  (void)WriteDhcsr(kCortexHaltReq);  // the caller's watch and the read below say
  CortexIsRunning();
}

void CortexStep() {
  // As for a run: DFSR then says why the step ended (the caller's watch says whether the
  // requests were answered).
  if (Write32(kCortexDfsr, kDfsrAll)) (void)WriteDhcsr(kCortexStepReq);
}

// ---- registers

// A register read takes two requests: the select (posted: the read answers for it), then
// DHCSR, DCRSR and DCRDR in one read of the three adjacent words. DHCSR comes first, so
// DCRDR counts only when S_REGRDY was already set when it was read (DCRSR is write-only;
// its word is not used).
uint32_t CortexReadRegister(int Reg) {
  if (!CortexHalted) return 0;
  // A select whose request failed selected nothing: DCRDR would hold another register.
  if (!Write32(kCortexDcrsr, uint32_t(Reg))) return 0;  // counted for the caller's watch
  static_assert(kCortexDcrsr == kCortexDhcsr + 4 && kCortexDcrdr == kCortexDhcsr + 8);
  uint8_t b[12];
  std::memset(b, 0xEE, sizeof b);
  if (SwdAccess.SwdReadMem(kCortexDhcsr, b, sizeof b) != 0) return 0;  // kept for the caller's watch
  const auto word = [&b](int At) {
    return uint32_t(b[At]) | uint32_t(b[At + 1]) << 8 | uint32_t(b[At + 2]) << 16 |
           uint32_t(b[At + 3]) << 24;
  };
  // The core did not complete the transfer: DCRDR holds no register's value.
  if (!(NoteDhcsr(word(0)) & kSRegRdy)) {
    NoteRegisterNotRead();
    return 0;
  }
  Learn(Reg, word(8));
  return word(8);
}

void CortexWriteRegister(int Reg, uint32_t Value) {
  if (!CortexHalted) return;
  if (Reg >= 0 && Reg <= 20) Known.Mask &= ~(1u << Reg);
  // SP is MSP or PSP (CONTROL.SPSEL in thread mode chooses): a write through any of these
  // names, or to CONTROL, changes what the others show.
  constexpr uint32_t kStackPointers = 1u << kCortexRegSp | 1u << kCortexRegMsp | 1u << kCortexRegPsp;
  if (Reg == kCortexRegSp || Reg == kCortexRegMsp || Reg == kCortexRegPsp || Reg == kCortexRegCtl)
    Known.Mask &= ~kStackPointers;
  // The value and the select are posted; the DHCSR reads that follow answer for them. A
  // write whose request failed (counted for the caller's watch) leaves the transfer undone:
  // no value is written after a value that did not go, and nothing is waited for.
  if (!Write32(kCortexDcrdr, Reg == kCortexRegPc ? Value & ~1u : Value)) return;
  if (!Write32(kCortexDcrsr, uint32_t(Reg) | kRegWrite)) return;
  for (int i = 0; i < 10; ++i) {
    uint32_t Dhcsr = 0;
    if (ReadDhcsr(&Dhcsr) && (Dhcsr & kSRegRdy)) break;
  }
}

// The PC as the core holds it: known from a read since the core stayed halted, else read.
uint32_t CortexReadPc() {
  const uint32_t Pc = IsKnown(kCortexRegPc) ? Known.Value[kCortexRegPc] : ReadReg(kCortexRegPc);
  CpuHooks.CpuPc = {1, Pc};
  return Pc;
}

// The registers a parked flash monitor wrote, taken where the halted core sits in its loop
// (its PC the loop's address): that loop changes no register and no flag. xPSR as the
// core's MRS reads it lacks the Thumb bit, which a core executing that loop has; SP is MSP
// or PSP by CONTROL.SPSEL in thread mode; CTL packs CONTROL, FAULTMASK, BASEPRI and
// PRIMASK as DCRSR gives it. Taken right after the halt, before anything writes them.
void CortexTakeParkedRegisters(const uint32_t* Words) {
  if (!CortexHalted || CurrentDebugModule() != kModuleSwd) return;
  const uint32_t Loop = Words[21];
  if (CortexReadPc() != Loop) return;
  for (int i = 0; i <= 12; ++i) Learn(i, Words[i]);
  Learn(kCortexRegLr, Words[13]);
  Learn(kCortexRegMsp, Words[14]);
  Learn(kCortexRegPsp, Words[15]);
  Learn(kCortexRegXpsr, Words[16] | kXpsrThumb);
  const bool Thread = (Words[16] & 0x1FF) == 0;
  Learn(kCortexRegSp, Thread && (Words[18] & 2) ? Words[15] : Words[14]);
  Learn(kCortexRegCtl, (Words[18] & 0xFF) << 24 | (Words[20] & 0xFF) << 16 | (Words[19] & 0xFF) << 8 |
                           (Words[17] & 0xFF));
}

void CortexWritePc(int Space, uint32_t Address) {
  CpuHooks.CpuPc = {Space, Address};
  CortexWriteRegister(kCortexRegPc, Address);
}

CpuLocation CortexReturnAddress() {
  // LR holds the return address with the Thumb bit set (the instruction lies at the even
  // address) until the function saves LR and calls another: from then on the saved word
  // does, where the call-frame table says.
  uint32_t slot = 0;
  uint8_t b[4];
  if (FindReturnPlace(CpuHooks.CpuPc, [](int Dwarf) { return Dwarf <= 15 ? ReadReg(Dwarf) : 0u; }, &slot) ==
          ReturnPlace::Saved &&
      ReadTargetMemoryRaw(1, slot, b, 4))
    return {1, (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24) & ~1u};
  return {1, ReadReg(kCortexRegLr) & ~1u};
}

// PRIMASK set, the other bytes of CTL as the core holds them (known, or read now); a CTL
// whose PRIMASK is set already is not written again.
void CortexDisableInterrupts() {
  // The other bytes are written back as read: a CTL that could not be read is not written.
  const ProbeCallWatch Watch;
  const uint32_t Ctl = IsKnown(kCortexRegCtl) ? Known.Value[kCortexRegCtl] : ReadReg(kCortexRegCtl);
  if (Watch.ReadFailed()) return;
  if (!(Ctl & 1)) WriteReg(kCortexRegCtl, Ctl | 1);
}

void* CortexSaveRegisters(uint32_t* Size) {
  *Size = 84;
  auto* Block = static_cast<uint32_t*>(std::malloc(84));
  if (!Block) return nullptr;
  for (int i = 0; i <= 20; ++i) Block[i] = ReadReg(i);
  return Block;
}

void CortexSetRegisterByName(const char* Name, uint32_t Value) {
  const NamedRegister* Found = nullptr;
  for (const NamedRegister& R : kRegisterNames)
    if (R.Reg != 255 && strcasecmp(R.Name, Name) == 0) Found = &R;
  if (!Found) {
    ZvPrint("Unknown register '%.255s'\n", Name);
    ZvPrint("%s registers:\n", kCpuName);
    bool Broken = false;
    for (const NamedRegister& R : kRegisterNames) {
      if (R.Reg == 255) break;
      if (!Broken && R.Name[0] != 'R') {
        ZvPrint("\n");
        Broken = true;
      }
      ZvPrint("%s, ", R.Name);
    }
    ZvPrint("\n");
    return;
  }
  // The byte registers (PRIMASK, BASEPRI, FAULTMASK, CONTROL) hold 8 bits.
  if (Found->Byte >= 0 && RegisterValueRefused(Found->Name, Value, 0xFF)) return;
  // The core takes a register write only while it is halted, and only a target that answers
  // takes it at all: the line says what happened.
  const ProbeCallWatch Watch;
  CortexIsRunning();
  if (TargetLost() || Watch.Failed()) {
    ZvPrint("Cannot set register %s (no answer from the target).\n", Found->Name);
    return;
  }
  if (!CortexHalted) {
    ZvPrint("Cannot set register %s while the CPU is running.\n", Found->Name);
    return;
  }
  // The T bit is the core's Thumb state, the only one a Cortex-M has: cleared, the next
  // instruction faults. No write clears it; a write that sets it again (a core locked up on
  // a blank vector table took a T bit of 0 from it) gives the core back its only state.
  if (Found->Reg == kCortexRegXpsr && !(Value & kXpsrThumb)) {
    ZvPrint("Error: Value 0x%X clears the T bit of xPSR (the Thumb state, the only one a Cortex-M runs in); nothing "
            "written.\n",
            Value);
    return;
  }
  if (Found->Byte < 0) {
    WriteReg(Found->Reg, Value);
  } else {
    // The other three registers of the word keep what was read of them: a word that could
    // not be read is not written.
    const int Shift = 8 * Found->Byte;
    const uint32_t Held = ReadReg(Found->Reg);
    if (TargetLost() || Watch.ReadFailed()) {
      ZvPrint("Cannot set register %s (no answer from the target).\n", Found->Name);
      return;
    }
    WriteReg(Found->Reg, (Held & ~(0xFFu << Shift)) | (Value & 0xFF) << Shift);
  }
  // What the register holds now, read back (MSP and PSP keep bits 1..0 clear, CONTROL its
  // implemented bits only).
  uint32_t Held = ReadReg(Found->Reg);
  if (Found->Byte >= 0) Held = (Held >> 8 * Found->Byte) & 0xFF;
  if (TargetLost() || Watch.ReadFailed()) {
    ZvPrint("Cannot set register %s (no answer from the target).\n", Found->Name);
    return;
  }
  if (Found->Reg == kCortexRegPc) CpuHooks.CpuPc = {1, Held};
  PrintRegisterHeld((std::string(kCpuName) + " register " + Found->Name).c_str(), Held, Value);
}

// ---- the register window

void CortexShowRegisters(int Refresh) {
  Snapshot S{};
  uint32_t* Words[] = {&S.R[0], &S.R[1], &S.R[2],  &S.R[3],  &S.R[4], &S.R[5], &S.R[6],
                       &S.R[7], &S.R[8], &S.R[9],  &S.R[10], &S.R[11], &S.R[12], &S.Sp,
                       &S.Lr,   &S.Pc,   &S.Psr,   &S.Msp,   &S.Psp};
  auto ReadAll = [&] {
    for (int i = 0; i <= 18; ++i) *Words[i] = ReadReg(i);
    S.Ctl = ReadReg(kCortexRegCtl);
  };
  // SP has no line of its own (MSP and PSP have): it is not read for the window.
  auto ReadUnknown = [&] {
    for (int i = 0; i <= 18; ++i)
      if (i != kCortexRegSp) *Words[i] = IsKnown(i) ? Known.Value[i] : ReadReg(i);
    S.Ctl = IsKnown(kCortexRegCtl) ? Known.Value[kCortexRegCtl] : ReadReg(kCortexRegCtl);
  };
  // Line 0 shows the sampled PC only while the SWD module sees the core run; a dump shown
  // without it always shows its PC.
  bool Sampling = false;
  // Halted, but a register read of this look failed: no register line shows what it brought,
  // and the values shown before stay (the next look that reads draws every line again).
  bool NotRead = false;
  CortexDisplayCache& C = CortexDisplay;
  // A DHCSR that could not be read says nothing of the core: its line shows ??, the
  // registers show as not read, and the run state shown stays. A crash dump is a stopped
  // core whether it holds DHCSR or not: its registers are the dump's.
  bool DhcsrRead = true;
  bool Halted = true;
  if (CurrentDebugModule() == kModuleSwd) {
    DhcsrRead = ReadDhcsr(&S.Dhcsr);
    Halted = DhcsrRead ? (S.Dhcsr & kSHalt) != 0 : TargetSeams.CrashdumpLoaded();
    if (!DhcsrRead) S.Dhcsr = C.Dhcsr;
    if (!DhcsrRead && !Halted) {
      NotRead = true;
    } else if (Halted) {
      CortexHalted = 1;
      const ProbeCallWatch Reads;
      ReadUnknown();
      NotRead = Reads.ReadFailed();
    } else {
      CortexHalted = 0;
      uint32_t Demcr = 0;
      // (Written again at the next look where it did not take.)
      if (Read32Checked(kCortexDemcr, &Demcr) && Demcr == 0) (void)Write32(kCortexDemcr, kCortexDemcrDefault);
      // A sample that could not be read is none.
      Sampling = Read32Checked(kCortexDwtPcsr, &S.Pcsr) && S.Pcsr != 0xFFFFFFFF;
    }
  } else {
    ReadAll();  // a dump shown without the SWD module
  }

  // While the SWD module sees the core run its registers cannot be read: their lines keep
  // the values read at the last halt, drawn as stale, or stay blank before any was read.
  const bool Unread = CurrentDebugModule() == kModuleSwd && !Halted;
  uint8_t Mark = kMarkChanged;
  if (Refresh) {
    if (!Unread && !NotRead) {
      C.Lr = ~S.Lr;
      C.Pc = ~S.Pc;
      C.Psr = ~S.Psr;
      C.Msp = ~S.Msp;
      C.Psp = ~S.Psp;
      C.Ctl = ~S.Ctl;
      for (int i = 0; i < 13; ++i) C.R[i] = ~S.R[i];
    }
    if (DhcsrRead) C.Dhcsr = ~S.Dhcsr;
    C.Pcsr = ~S.Pcsr;
    CpuPanelSetLineWidth(&CpuWindow, 14);
    CpuPanelSetVisibleLines(&CpuWindow, 14, 20);
    Mark = kMarkRedraw;
    StaleShown = NotReadShown = DhcsrNotReadShown = false;
  }

  if (NotRead) {
    if (!NotReadShown) {
      CpuPrintf(&CpuWindow, 0, 0, "PC : %c????????%c", kCpuMarkStale, kMarkRedraw);
      CpuPrintf(&CpuWindow, 1, 0, "PSR: %c????%c", kCpuMarkStale, kMarkRedraw);
      for (int i = 0; i < 13; ++i)
        CpuPrintf(&CpuWindow, uint32_t(2 + i), 0, "%s%c????????%c", kRegisterLabels[i], kCpuMarkStale, kMarkRedraw);
      const char* const Names[] = {"MSP: ", "PSP: ", "LR : ", "CTL: "};
      for (int i = 0; i < 4; ++i)
        CpuPrintf(&CpuWindow, uint32_t(15 + i), 0, "%s%c????????%c", Names[i], kCpuMarkStale, kMarkRedraw);
      NotReadShown = true;
      StaleShown = false;
    }
  } else if (Unread) {
    NotReadShown = false;
    if (Sampling) {
      if (S.Pcsr != C.Pcsr) PrintValueLine(0, "PCS: ", S.Pcsr, Mark);
      C.Pcsr = S.Pcsr;
    } else if (!StaleShown) {
      PrintStaleLine(0, "PC : ", C.Pc);
      C.Pcsr = ~S.Pcsr;
    }
    if (!StaleShown) {
      if (ValuesRead)
        ComposePsrLine(C.Psr, kCpuMarkStale);
      else
        CpuPrintf(&CpuWindow, 1, 0, "PSR: ");
      for (int i = 0; i < 13; ++i) PrintStaleLine(2 + i, kRegisterLabels[i], C.R[i]);
      PrintStaleLine(15, "MSP: ", C.Msp);
      PrintStaleLine(16, "PSP: ", C.Psp);
      PrintStaleLine(17, "LR : ", C.Lr);
      PrintStaleLine(18, "CTL: ", C.Ctl);
      StaleShown = true;
    }
  } else {
    // After the stale lines of a run, or the unread ones of a look, every line is drawn
    // again: red where the value changed.
    const bool Again = StaleShown || NotReadShown;
    StaleShown = NotReadShown = false;
    ValuesRead = true;
    auto MarkFor = [&](uint32_t Now, uint32_t Shown) { return Now == Shown ? kMarkRedraw : Mark; };
    if (Sampling) {
      if (S.Pcsr != C.Pcsr) PrintValueLine(0, "PCS: ", S.Pcsr, Mark);
      C.Pcsr = S.Pcsr;
      C.Pc = ~S.Pc;
    } else {
      if (S.Pc != C.Pc || Again) PrintValueLine(0, "PC : ", S.Pc, MarkFor(S.Pc, C.Pc));
      C.Pc = S.Pc;
      C.Pcsr = ~S.Pcsr;
    }
    if (S.Psr != C.Psr || Again) {
      ComposePsrLine(S.Psr, MarkFor(S.Psr, C.Psr));
      C.Psr = S.Psr;
    }
    for (int i = 0; i < 13; ++i) {
      if (S.R[i] == C.R[i] && !Again) continue;
      PrintValueLine(2 + i, kRegisterLabels[i], S.R[i], MarkFor(S.R[i], C.R[i]));
      C.R[i] = S.R[i];
    }
    const struct {
      int Line;
      const char* Name;
      uint32_t Value;
      uint32_t* Cached;
    } Rows[] = {{15, "MSP: ", S.Msp, &C.Msp}, {16, "PSP: ", S.Psp, &C.Psp},
                {17, "LR : ", S.Lr, &C.Lr},   {18, "CTL: ", S.Ctl, &C.Ctl}};
    for (const auto& R : Rows) {
      if (R.Value == *R.Cached && !Again) continue;
      PrintValueLine(R.Line, R.Name, R.Value, MarkFor(R.Value, *R.Cached));
      *R.Cached = R.Value;
    }
  }
  if (!DhcsrRead) {
    if (!DhcsrNotReadShown) CpuPrintf(&CpuWindow, 19, 0, "DHC:  %c??%c", kCpuMarkStale, kMarkRedraw);
    DhcsrNotReadShown = true;
  } else if (S.Dhcsr != C.Dhcsr || DhcsrNotReadShown) {
    DhcsrNotReadShown = false;
    ComposeDhcsrLine(S.Dhcsr, Mark);
    if ((S.Dhcsr ^ C.Dhcsr) & kSHalt) ZvPostRunState((S.Dhcsr & kSHalt) ? 0 : 1);
    C.Dhcsr = S.Dhcsr;
    // Every Cortex-M reads the key 0xFA05 in AIRCR's upper half: anything else, or no
    // answer, is a lost debug link.
    uint32_t Aircr = 0;
    if (!Read32Checked(kCortexAircr, &Aircr) || (Aircr >> 16) != 0xFA05) ResyncDebugLink();
  }
}

void CortexRegisterLineHelp(int Line, char* Html) {
  const CortexDisplayCache& C = CortexDisplay;
  if (NotReadShown && Line >= 0 && Line <= 18) {
    std::sprintf(Html, "Not read: the registers could not be read at the last look.\n");
    return;
  }
  char Symbol[80];
  auto AddressLine = [&](const char* Title, uint32_t Value) {
    SymbolText(int32_t(CodeSpace), Value, Symbol);
    std::sprintf(Html, "%s%08X: %s", Title, Value, Symbol);
  };
  char* Out = Html;
  switch (Line) {
    case 0: {
      uint32_t Address = C.Pc;
      if (!(C.Dhcsr & kSHalt) && C.Pcsr != 0xFFFFFFFF) Address = C.Pcsr;
      AddressLine("Program Counter (R15)\n", Address);
      return;
    }
    case 1: {
      TableHeader(Out, "APSR, IPSR, EPSR ", C.Psr);
      TableRow(Out, "Exception number", C.Psr & 0xFF);
      const struct {
        const char* Name;
        int Bit;
      } Rows[] = {{"Thumb", 24}, {"Q, saturation", 27}, {"V, overflow", 28},
                  {"C, carry", 29}, {"Z, zero", 30}, {"N, negative", 31}};
      for (const auto& R : Rows) TableRow(Out, R.Name, (C.Psr >> R.Bit) & 1);
      std::sprintf(Out, "</TABLE>");
      return;
    }
    case 18: {
      TableHeader(Out, "", C.Ctl);
      const char* Names[] = {"PRIMASK", "BASEPRI", "FAULTMASK", "CONTROL"};
      for (int i = 0; i < 4; ++i) TableRow(Out, Names[i], (C.Ctl >> (8 * i)) & 0xFF);
      std::sprintf(Out, "</TABLE>");
      return;
    }
    case 19: {
      TableHeader(Out, "DHCSR", C.Dhcsr);
      const struct {
        const char* Name;
        int Bit;
      } Rows[] = {{"C_DEBUGEN", 0},  {"C_HALT", 1},      {"C_STEP", 2},   {"C_MASKINTS", 3},
                  {"C_SNAPSTALL", 5}, {"S_REGRDY", 16}, {"S_HALT", 17},  {"S_SLEEP", 18},
                  {"S_LOCKUP", 19},  {"S_RETIRE_ST", 24}, {"S_RESET_ST", 25}};
      for (const auto& R : Rows) TableRow(Out, R.Name, (C.Dhcsr >> R.Bit) & 1);
      std::sprintf(Out, "</TABLE>");
      return;
    }
    default:
      break;
  }
  if (Line >= 2 && Line <= 14) {
    char Title[8];
    std::snprintf(Title, sizeof Title, "R%d\n", Line - 2);
    AddressLine(Title, C.R[Line - 2]);
  } else if (Line == 15) {
    AddressLine("Main stack pointer (R13)\n", C.Msp);
  } else if (Line == 16) {
    AddressLine("Process stack pointer (R13)\n", C.Psp);
  } else if (Line == 17) {
    AddressLine("Link Register (R14)\n", C.Lr & ~1u);
  }
}

CpuLineValue CortexRegisterLineValue(int Line) {
  const CortexDisplayCache& C = CortexDisplay;
  // A line that shows its register as not read holds no address.
  if (NotReadShown) return {0, 0};
  uint32_t V = 0;
  if (Line == 0) V = C.Pc;
  else if (Line >= 2 && Line <= 14) V = C.R[Line - 2];
  else if (Line == 15) V = C.Msp;
  else if (Line == 16) V = C.Psp;
  else if (Line == 17) V = C.Lr & ~1u;
  return {V != 0 ? 1u : 0u, V};
}

void CortexRegisterLineActivate(int Line, bool Double) {
  // A line that shows its register as not read holds no address.
  if (!Double || (Line != 0 && Line != 17) || NotReadShown) return;
  FocusRegisterValue(Line == 0 ? CortexDisplay.Pc : CortexDisplay.Lr & ~1u);
}

// ---- instructions and stepping

void CortexDisassemble(char* Text, int Space, uint32_t Address, const uint8_t* Bytes,
                       uint16_t* Length) {
  ThumbDecode Record{};
  DisassembleThumb(&Record, Text, Space, Address, Bytes, Length);
}

void CortexNextPcs(int Space, uint32_t Address, uint16_t Length, uint8_t* Over,
                   CpuLocation* Next, CpuLocation* Target) {
  // A successor made of a register or a word that could not be read is not known: none is
  // answered (space 0), and nothing is run to it.
  const ProbeCallWatch Reads;
  SuccessorNotRead = false;
  const ThumbDecode D = DecodeAt(Space, Address).D;
  const uint32_t Fall = Address + Length;
  uint32_t N1 = Fall, N2 = 0;
  switch (D.Kind) {
    case kThumbPop:
      if (PopsPc(D)) {
        N1 = PoppedPc(D);
        N2 = Fall;
      }
      break;
    case kThumbBranch:
    case kThumbBx:
      if (LoadsPcFromMemory(D)) {  // LDR PC, ...: the word in memory
        N1 = WrittenPc(D, Address);
        break;
      }
      N1 = BranchDestination(D);
      if (D.Cond != 0xFF) N2 = Fall;
      break;
    case kThumbBl:
    case kThumbBlx: {
      const uint32_t Destination = BranchDestination(D);
      if (IsSwitchRoutine(Destination)) {
        N1 = Destination;
      } else if (*Over == 0) {
        N1 = Destination;
        N2 = Fall;
      }
      break;
    }
    case kThumbCbz:
      N1 = D.Target;
      N2 = Fall;
      break;
    case kThumbTbb:
    case kThumbTbh:
      N1 = TableBranchTarget(D, Address);
      break;
    default:
      // POP.W and LDM with PC in the list, MOV PC / ADD PC.
      if (D.Flags & kThumbWritesPc) N1 = WrittenPc(D, Address);
      break;
  }
  *Next = {1, N1 & ~1u};
  *Target = {1, N2 & ~1u};
  if (SuccessorNotRead || Reads.ReadFailed()) {
    *Next = {0, 0};
    *Target = {0, 0};
  }
}

StepInfo* CortexStepInfo(StepInfo* Out, int Space, uint32_t Address) {
  const ProbeCallWatch Reads;
  SuccessorNotRead = false;
  const Decoded Dec = DecodeAt(Space, Address);
  const ThumbDecode& D = Dec.D;
  *Out = StepInfo{{Space, Address}, Dec.Length, kStepPlain, {Space, Address + Dec.Length},
                  {0, 0}, {1, CortexDisplay.Lr}};
  switch (D.Kind) {
    case kThumbBkpt:
      Out->Kind = kStepBreak;
      Out->Extra = {0, 0};
      break;
    case kThumbPop:
      Out->Extra = {0, 0};
      if (PopsPc(D)) {
        Out->Kind = kStepReturn;
        Out->Next.Address = PoppedPc(D);
      }
      break;
    case kThumbBranch:
    case kThumbBx: {
      if (LoadsPcFromMemory(D)) {
        Out->Kind = kStepJump;
        Out->Next = {1, WrittenPc(D, Address)};
        break;
      }
      const uint32_t Destination = BranchDestination(D);
      if (D.Cond != 0xFF) {
        Out->Kind = kStepConditional;
        Out->Target = {1, Destination};
      } else {
        Out->Kind = kStepJump;
        Out->Next = {1, Destination};
      }
      break;
    }
    case kThumbBl:
    case kThumbBlx: {
      const uint32_t Destination = BranchDestination(D);
      Out->Kind = kStepCall;
      Out->Target = {1, Destination};
      if (IsSwitchRoutine(Destination)) {
        Out->Next = Out->Target;
        Out->Kind = kStepJump;
        Out->Target = {0, 0};
      }
      break;
    }
    default:
      if (LoadsPcFromMemory(D)) {  // POP.W, LDM with PC in the list
        Out->Kind = kStepReturn;
        Out->Next = {1, WrittenPc(D, Address)};
      } else if (D.Flags & kThumbWritesPc) {  // MOV PC, ADD PC
        Out->Kind = kStepJump;
        Out->Next = {1, WrittenPc(D, Address)};
      }
      break;
  }
  Out->Next.Address &= ~1u;
  Out->Target.Address &= ~1u;
  // A destination made of a register or a word that could not be read is not known.
  if (SuccessorNotRead || Reads.ReadFailed()) {
    if (Out->Next.Address != Address + Dec.Length) Out->Next = {0, 0};
    Out->Target = {0, 0};
  }
  return Out;
}

bool CortexCallTarget(int Space, uint32_t Address, CpuLocation* Out, uint16_t* Length) {
  uint8_t Bytes[8];
  SdbReadProgramCode(Space, Address, Bytes, sizeof Bytes);  // where it runs, at its symbols' addresses
  ThumbDecode D{};
  char Text[kThumbTextSize];
  const uint8_t L = DisassembleThumb(&D, Text, Space, Address, Bytes, nullptr);
  if (Length) *Length = L;
  // Branches and calls have a fixed target. Thumb code reaches its data through a literal
  // word beside the code (a PC-relative load): the address the function names is that
  // word, read from the program where it runs; a load into the PC goes where the loaded
  // word says, and ADR names a place in the code.
  const bool Constant = (D.Kind == kThumbBranch && D.Reg == 0xFF && !(D.Flags & kThumbWritesPc)) ||
                        D.Kind == kThumbBl || D.Kind == kThumbCbz;
  const bool Literal = (D.Kind == kThumbLiteralLoad || (D.Kind == kThumbLoadStore && D.BaseReg == 15)) &&
                       !(D.Flags & kThumbWritesPc);
  if (D.Target == 0 || (!Constant && !Literal)) return false;
  if (Literal) {
    uint8_t Word[4];
    if (!SdbReadProgramCode(Space, D.Target, Word, sizeof Word)) return false;
    Out->Address = uint32_t(Word[0] | Word[1] << 8 | Word[2] << 16 | uint32_t(Word[3]) << 24);
    return true;
  }
  Out->Address = D.Target;
  return true;
}

uint16_t CortexBreakLength() {
  const Decoded Dec = DecodeAt(CpuHooks.CpuPc.Space, CpuHooks.CpuPc.Address);
  return Dec.D.Kind == kThumbBkpt ? Dec.Length : 0;
}

// ---- resets and program starts

void CortexSystemReset(uint8_t HaltAtResetVector) {
  ForgetRegisters();
  // Each step only after the one before was answered: a reset request after a DEMCR write
  // that did not go would run the program where the reset was to halt it at its vector.
  // (The reset's watch says that a request failed.)
  if (!Write32(kCortexAircr, 0x05FA0002)) return;  // VECTCLRACTIVE
  if (!Write32(kCortexDemcr, kCortexDemcrDefault | (HaltAtResetVector ? 1u : 0u))) return;
  (void)Write32(kCortexAircr, 0x05FA0004);  // SYSRESETREQ
}

void CortexStartFromVectorTable(uint32_t TableAddress, const uint32_t* Vectors) {
  WriteReg(kCortexRegXpsr, kXpsrThumb);  // only the T bit
  // No start from a table the core was not told of (the caller's watch says why).
  if (!Write32(kCortexVtor, TableAddress)) return;
  WriteReg(kCortexRegMsp, Vectors[0]);
  if (CpuHooks.CpuWritePc) CpuHooks.CpuWritePc(1, Vectors[1]);
  if (CpuHooks.CpuRun) CpuHooks.CpuRun();
}

namespace {
// The registers of a start's state, in the order they go back: CTL before the stack
// pointers it selects between, the PC last.
constexpr int kStartStateRegs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, kCortexRegLr,
                                   kCortexRegXpsr, kCortexRegCtl, kCortexRegMsp, kCortexRegPsp,
                                   kCortexRegPc};
constexpr size_t kStartStateWords = std::size(kStartStateRegs) + 1;  // and VTOR
}  // namespace

namespace {
// VTOR with the read's verdict (false: not read, *Value untouched).
bool ReadVtor(uint32_t* Value) {
  uint8_t b[4];
  if (SwdAccess.SwdReadMem(kCortexVtor, b, 4) != 0) return false;
  *Value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}
}  // namespace

std::vector<uint32_t> CortexSaveStartState() {
  CortexIsRunning();
  if (!CortexHalted) return {};
  std::vector<uint32_t> state;
  state.reserve(kStartStateWords);
  // What is known of the halted core (the register window read it, a parked monitor left
  // it) is not read again.
  // Nothing that could not be read is kept to be written back later.
  const ProbeCallWatch Watch;
  for (const int reg : kStartStateRegs) state.push_back(IsKnown(reg) ? Known.Value[reg] : ReadReg(reg));
  uint32_t vtor = 0;
  if (!ReadVtor(&vtor) || Watch.ReadFailed()) return {};
  state.push_back(vtor);
  return state;
}

bool CortexRestoreStartState(const std::vector<uint32_t>& State) {
  if (State.size() != kStartStateWords) return false;
  CortexIsRunning();
  if (!CortexHalted) return false;
  // VTOR is written only where it changed, so it is read first: one that could not be read
  // leaves everything as the start left it.
  const ProbeCallWatch Watch;
  uint32_t held = 0;
  if (!ReadVtor(&held)) return false;
  for (size_t i = 0; i < std::size(kStartStateRegs); ++i) WriteReg(kStartStateRegs[i], State[i]);
  const uint32_t vtor = State.back();
  if (held != vtor) (void)Write32(kCortexVtor, vtor);  // the watch below says
  ForgetRegisters();  // SP follows MSP or PSP by CONTROL: read again
  CortexReadPc();
  return !Watch.Failed();
}

void CortexResetTarget(uint8_t HaltAfterReset) {
  // (The reset's watch says whether each request was answered; none is made after one that
  // was not.)
  if ((CortexDisplay.Dhcsr & kCMaskInts) && !WriteDhcsr(kCortexHaltReq)) return;
  if (!Write32(kCortexDfsr, 0xFFFFFFFF)) return;
  if (HaltAfterReset) return CortexSystemReset(HaltAfterReset);
  if (!Write32(kCortexDemcr, kCortexDemcrDefault)) return;

  uint32_t Vectors[2];
  uint32_t Start = 0;
  if (SwdChips.ChipOf(kChipEfm32, false)) {
    if (!MapOfType(17) && RamImage(Vectors)) return CortexStartFromVectorTable(0x20000000, Vectors);
  } else if (SwdChips.ChipOf(kChipKinetis, false)) {
    if (!MapOfType(23) && !MapOfType(24) && RamImage(Vectors))
      return CortexStartFromVectorTable(0x20000000, Vectors);
  } else if (SwdChips.ChipOf(kChipDa14xxx, false)) {
    // A program loaded into RAM alone starts there; the part boots from its SPI flash
    // (through the flash monitor) otherwise.
    const bool inRam = FirstCodeInRam(&Start, Vectors);
    TargetMap* Flash = MapOfType(19);
    if (Flash && !(inRam && !CodeIn(*Flash))) {
      SwdChips.BootDa14xxxFromSpiFlash(Flash);
      SwdChips.ChipOf(kChipDa14xxx, true);
      return;
    }
    if (inRam) {
      SwdChips.CortexM0StartFromVectorTable(Start, Vectors);
      SwdChips.ChipOf(kChipDa14xxx, true);
      return;
    }
  } else if (SwdChips.ChipOf(kChipDa1458x, false)) {
    if (FirstCodeInRam(&Start, Vectors)) {
      SwdChips.CortexM0StartFromVectorTable(Start, Vectors);
      SwdChips.ChipOf(kChipDa1458x, true);
      return;
    }
  } else if (SwdChips.ChipOf(kChipDa1469x, false)) {
    const bool inRam = FirstCodeInRam(&Start, Vectors);
    TargetMap* Flash = MapOfType(30);
    if (Flash && !(inRam && !CodeIn(*Flash))) {
      SwdChips.ResetDa1469xToBootRom(Flash);
      SwdChips.ChipOf(kChipDa1469x, true);
      return;
    }
    if (inRam) {
      CortexStartFromVectorTable(Start, Vectors);
      SwdChips.ChipOf(kChipDa1469x, true);
      return;
    }
  } else if (SwdChips.ChipOf(kChipNrf5x, false)) {
    if (!MapOfType(25) && RamImage(Vectors)) return CortexStartFromVectorTable(0x20000000, Vectors);
  }
  CortexSystemReset(0);
}

// ---- after a stop

const char* CortexExceptionName(uint32_t Number) {
  static char Buffer[32];
  switch (Number) {
    case 0: return "None";
    case 2: return "NMI";
    case 3: return "HardFault";
    case 4: return "MMU";
    case 5: return "BusFault";
    case 6: return "UsageFault";
    case 11: return "SVC";
    case 12: return "DebugMon";
    case 14: return "PendSv";
    case 15: return "SysTick";
    default:
      if (Number < 16) return "<unknown>";
      std::snprintf(Buffer, sizeof Buffer, "Interrupt %u", Number);
      return Buffer;
  }
}

StopCause CortexStopCause() {
  // Only registers that were read name a cause (the fill of a failed read has the lockup,
  // vector-catch, DWT and BKPT bits set).
  uint32_t Dfsr = 0, Dhcsr = 0;
  if (!Read32Checked(kCortexDfsr, &Dfsr) || !Read32Checked(kCortexDhcsr, &Dhcsr)) return {};
  if (Dhcsr & kSLockup) return {StopKind::Lockup, ""};
  if (Dfsr & kDfsrVcatch) {
    const uint32_t Number = ReadReg(kCortexRegXpsr) & 0x1FF;
    return {StopKind::Exception, std::string(CortexExceptionName(Number)) + " caught as it was taken"};
  }
  if (Dfsr & kDfsrDwtTrap) return {StopKind::Watchpoint, ""};
  if (Dfsr & kDfsrBkpt) {
    // BKPT in the code, or an FPB comparator (which replaces the instruction only as fetched).
    uint8_t Code[2] = {};
    const bool Read = ReadTargetMemoryChecked(1, CortexReadPc(), Code, 2);
    return {Read && Code[1] == 0xBE ? StopKind::BreakInstruction : StopKind::Breakpoint, ""};
  }
  if (Dfsr & kDfsrExternal) return {StopKind::Request, "from outside the debugger"};
  // A step of the debugger's, or a halt it asked for outside run control (a flash job, a
  // chip's support halting the core for its work).
  if (Dfsr & kDfsrHalted) return {StepAsked ? StopKind::Step : StopKind::Request, ""};
  return {};
}

void CortexReportException() {
  uint32_t Icsr = 0;
  // Only an ICSR that was read places the core in the HardFault handler.
  if (!Read32Checked(kCortexIcsr, &Icsr)) return;
  if ((Icsr & 0x300) || (Icsr & 0x1FF) != 3) return;  // not in the HardFault handler
  uint32_t Sp;
  if (ReadReg(kCortexRegLr) == 0xFFFFFFFD) {  // from thread mode on the process stack
    SwdChips.SelectCurrentOsThread();
    Sp = ReadReg(kCortexRegPsp);
  } else {
    Sp = ReadReg(kCortexRegMsp);
  }
  // The PC the exception stacked, only as read: a frame that cannot be read (a stack
  // pointer where nothing answers, as in a lockup out of a blank vector table) is said so,
  // never shown as an address made of the unread fill.
  uint8_t Frame[4];
  if (!ReadTargetMemoryChecked(1, Sp + 24, Frame, 4)) {
    ZvPrintHtml("<p>Cortex %s exception; its stacked frame at %08X could not be read.</p>", CortexExceptionName(3), Sp);
    ZvPrint("\n");
    return;
  }
  const uint32_t Pc = ZvConfig.Endian == 1 ? uint32_t(Frame[0]) << 24 | Frame[1] << 16 | Frame[2] << 8 | Frame[3]
                                           : uint32_t(Frame[3]) << 24 | Frame[2] << 16 | Frame[1] << 8 | Frame[0];
  char Name[64];
  uint32_t Offset = 0;
  SymbolAt(1, Pc, Name, &Offset);
  char Address[64];
  SdbLocation At(1, Pc);
  SdbFormatLocation(Address, &At, false);
  const std::string AddressHtml = ZvHtmlEscape(Address);
  ZvPrintHtml("<p>Cortex %s exception from <a href=\"Zv4:NotifyFocus:%s\">%s</a>=%s+0x%X</p>",
              CortexExceptionName(3), AddressHtml.c_str(), AddressHtml.c_str(),
              ZvHtmlEscape(Name).c_str(), Offset);
  ZvPrint("\n");
  const CpuLocation Loc{1, Pc};
  TargetSeams.NotifyFocusRange(kFocusSenderOther, kFocusTypeDouble, Loc, Loc, true);
}

void CortexReadLocation(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer,
                        uint32_t Length) {
  if (Location->Kind == 8) {
    const uint32_t V = ReadReg(int(Location->Value));
    for (uint32_t i = 0; i < Length && i < 4; ++i) Buffer[i] = uint8_t(V >> (8 * i));
  } else if (Location->Kind == 2) {
    (void)ReadVariableBytes(int32_t(CodeSpace), ReadReg(kCortexRegSp) + Location->Value + uint32_t(Offset),
                            Buffer, Length);
  }
}

// ---- the disassembler's services

void SetCortexThumbServices() {
  ThumbServices Services;
  Services.SymbolAt = [](char* Name, uint32_t Address, uint32_t* Offset) {
    SymbolAt(int32_t(CodeSpace), Address, Name, Offset);
  };
  Services.FindCodeInfo = [](int Space, uint32_t Address, ThumbCodeInfo* Out) {
    SdbCodeInfo* Info = SdbFindCodeInfo(Space, Address, nullptr).Get<SdbCodeInfo>();
    if (!Info || Address - Info->Address >= Info->Size) return false;
    *Out = ThumbCodeInfo{uint32_t(Info->Info), Info->Address, Info->Size};
    return true;
  };
  Services.ReadCodeWord = [](uint32_t Address, uint32_t* Value) {
    return ReadTarget32Checked(int32_t(CodeSpace), Address, Value);
  };
  SetThumbServices(std::move(Services));
}
