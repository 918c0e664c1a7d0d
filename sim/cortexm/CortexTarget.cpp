/*
 * Models what a debug probe sees of a Cortex-M over SWD: the access port, the debug registers, the
 * breakpoint and watchpoint units and the ID blocks. The probe's memory and access-port requests
 * first call Sync, which lets the core catch up with virtual time, and then go through BusRead or
 * BusWrite, which split them between the Private Peripheral Bus answered here and the core's own
 * bus. Register writes change Ctl, Demcr and the comparators, which Configure and
 * UpdateComparators push down to the core. Halts come back as events from Advance, and TakeHalt
 * turns them into C_HALT and DFSR bits.
 */
#include "CortexTarget.h"

#include <algorithm>
#include <cctype>

#include "ElfImage.h"
#include "PvProtocol.h"
#include "PvsimOptions.h"

namespace pvsim::cortexm {

namespace {
constexpr uint32_t kPpbStart = 0xE0000000, kPpbEnd = 0xE0100000;
constexpr uint32_t kScsStart = 0xE000E000, kDwtStart = 0xE0001000, kFpbStart = 0xE0002000;
constexpr uint32_t kItmStart = 0xE0000000, kTpiuStart = 0xE0040000;
constexpr uint32_t kResetPin = 7;

// DHCSR bits.
constexpr uint32_t kDebugEn = 1u << 0, kHalt = 1u << 1, kStep = 1u << 2, kMaskInts = 1u << 3,
                   kSnapStall = 1u << 5;
constexpr uint32_t kRegRdy = 1u << 16, kSHalt = 1u << 17, kSSleep = 1u << 18,
                   kSLockup = 1u << 19, kSRetire = 1u << 24, kSReset = 1u << 25;
constexpr uint32_t kTrcEna = 1u << 24, kVcCoreReset = 1u << 0;

// Spreads the part number over the ID bytes, one byte for each ID register: part 0x4C3 with class
// 1 gives Pid[0] 0xC3, Pid[1] 0xB4 and Cid[1] 0x10.
ComponentId Block(uint32_t Base, uint16_t Part, uint8_t Pid2, uint8_t Class, uint8_t DevType = 0) {
  ComponentId C;
  C.Base = Base;
  C.Pid[0] = uint8_t(Part);
  C.Pid[1] = uint8_t(0xB0 | ((Part >> 8) & 0xF));  // JEP106 id 0x3B (ARM), low bits
  C.Pid[2] = Pid2;                                  // revision, JEDEC, id high bits
  C.Pid[3] = 0x00;
  C.Pid[4] = 0x04;                                  // continuation code 4, one 4-KiB block
  C.Cid[0] = 0x0D;
  C.Cid[1] = uint8_t(Class << 4);
  C.Cid[2] = 0x05;
  C.Cid[3] = 0xB1;
  C.DevType = DevType;
  return C;
}

// Widens one bit per byte lane to a bit mask: lanes 0b0110 give 0x00FFFF00.
uint32_t LaneMask(uint32_t Lanes) {
  uint32_t Mask = 0;
  for (int i = 0; i < 4; ++i)
    if (Lanes & (1u << i)) Mask |= 0xFFu << (8 * i);
  return Mask;
}
}  // namespace

// ---- the variants

CortexVariant CortexM3() {
  CortexVariant V;
  V.Name = "cortex-m3";
  V.DpIdr = 0x2BA01477;
  V.ApIdr = 0x24770011;
  V.ApBase = kRomTable | 3;  // present, ADIv5 format
  V.Cpuid = 0x412FC230;      // r2p0
  V.FpbCode = 6;
  V.FpbLiteral = 2;
  V.DwtComparators = 4;
  V.HasItm = V.HasTpiu = true;
  // In the order of the fields: ARMv7-M, with VTOR, without the DSP bits, three priority bits.
  V.Core = CoreProfile{true, true, false, 3};
  // Each entry is an offset from the ROM table, added modulo 2^32, with bit 0 set when the
  // component is present. The last one has bit 0 clear, and Components accordingly has no block
  // for it.
  V.RomEntries = {0xFFF0F003, 0xFFF02003, 0xFFF03003, 0xFFF01003, 0xFFF41003, 0xFFF42002};
  V.Components = {Block(kRomTable, 0x4C3, 0x0B, 1, 0x01), Block(kScsStart, 0x000, 0x0B, 14),
                  Block(kDwtStart, 0x002, 0x3B, 14),   Block(kFpbStart, 0x003, 0x2B, 14),
                  Block(kItmStart, 0x001, 0x3B, 14),   Block(kTpiuStart, 0x923, 0x1B, 9, 0x11)};
  V.FlashSize = 256 * 1024;
  V.RamSize = 64 * 1024;
  return V;
}

CortexVariant CortexM4() {
  // Starts as a copy, so the port IDs, ROM entries and comparator counts come from CortexM3 and
  // change along with it. Only what is assigned below differs.
  CortexVariant V = CortexM3();
  V.Name = "cortex-m4";
  V.Cpuid = 0x410FC241;  // r0p1
  V.Core = CoreProfile{true, true, true, 4};
  V.Components = {Block(kRomTable, 0x4C4, 0x0B, 1, 0x01), Block(kScsStart, 0x00C, 0x0B, 14),
                  Block(kDwtStart, 0x002, 0x3B, 14),   Block(kFpbStart, 0x003, 0x2B, 14),
                  Block(kItmStart, 0x001, 0x3B, 14),   Block(kTpiuStart, 0x9A1, 0x4B, 9, 0x11)};
  V.FlashSize = 1024 * 1024;
  V.RamSize = 128 * 1024;
  return V;
}

CortexVariant CortexM0() {
  CortexVariant V;
  V.Name = "cortex-m0";
  V.DpIdr = 0x0BB11477;
  V.ApIdr = 0x04770021;
  V.ApBase = kRomTable | 3;
  V.Cpuid = 0x410CC200;  // r0p0
  V.FpbCode = 4;         // the breakpoint unit
  V.FpbLiteral = 0;
  V.DwtComparators = 2;
  V.Core = CoreProfile{false, false, false, 2};
  V.RomEntries = {0xFFF0F003, 0xFFF02003, 0xFFF03003};
  V.Components = {Block(kRomTable, 0x471, 0x0B, 1, 0x01), Block(kScsStart, 0x008, 0x0B, 14),
                  Block(kDwtStart, 0x00A, 0x0B, 14), Block(kFpbStart, 0x00B, 0x0B, 14)};
  V.FlashSize = 256 * 1024;
  V.RamSize = 16 * 1024;
  return V;
}

// Takes "m4", "M4" and "Cortex-M4" alike. For an unknown name it returns false and leaves Out as
// it was.
bool CortexVariantByName(const std::string& Name, CortexVariant* Out) {
  std::string N;
  // The cast matters: std::tolower is undefined for a negative char.
  for (char C : Name) N += char(std::tolower(static_cast<unsigned char>(C)));
  if (N.rfind("cortex-", 0) == 0) N = N.substr(7);
  if (N == "m0") *Out = CortexM0();
  else if (N == "m3") *Out = CortexM3();
  else if (N == "m4") *Out = CortexM4();
  else return false;
  return true;
}

// ---- construction and resets

CortexTarget::CortexTarget(const CortexVariant& Variant, std::unique_ptr<CortexCore> Core)
    : Config(Variant) {
  SparseMemory& Bus = Memory(MemSpace::Swd);
  Bus.SetDefaultKind(RegionKind::Unmapped);
  Bus.AddRegion({0x00000000, Config.FlashSize, RegionKind::Rom, "flash"});
  Bus.AddRegion({0x20000000, Config.RamSize, RegionKind::Ram, "sram"});
  Bus.AddRegion({0x40000000, 0x20000000, RegionKind::Ram, "peripherals"});
  Tap().SetIdCode(Config.DpIdr);
  // Holds the code comparators first and the literal ones after them. Both can be read and
  // written, but UpdateComparators makes breakpoints from the code ones alone.
  FpComp.assign(Config.FpbCode + Config.FpbLiteral, 0);
  Dwt.assign(Config.DwtComparators, DwtComparator{});
  // Without a core from the caller, a ScriptedCore on the same memory stands in. CorePtr has to be
  // set before PowerOnReset, which calls it.
  CorePtr = Core ? std::move(Core) : std::make_unique<ScriptedCore>(Bus, Config.Core);
  PowerOnReset();
}

// The new core has not seen any debug register yet, so the present settings are handed to it at
// once. Core must not be null here, unlike in the constructor, and it is not reset.
void CortexTarget::SetCore(std::unique_ptr<CortexCore> Core) {
  CorePtr = std::move(Core);
  Configure();
  UpdateComparators();
}

void CortexTarget::PowerOnReset() {
  Ctl = 0;
  ResetSticky = true;
  RegReady = true;
  TransferPending = false;
  Dcrdr = Demcr = Dfsr = PriGroup = 0;
  FpEnable = 0;
  std::fill(FpComp.begin(), FpComp.end(), 0);
  std::fill(Dwt.begin(), Dwt.end(), DwtComparator{});
  DwtCtrl = CyccntBase = 0;
  PlainPpb.clear();
  Csw = 0x03000042;
  Tar = 0;
  DpSticky = 0;
  // The core gets the cleared settings before its reset, so no old breakpoint or vector catch can
  // act on it.
  Configure();
  UpdateComparators();
  CorePtr->Reset(false);
  // The core's count of retired instructions does not restart with a reset, so both baselines are
  // taken from it anew.
  RetiredSeen = CyccntRetired = CorePtr->Retired();
  TakeHalt(CorePtr->Advance(0));
  // Time that passed before the reset must not be given to the core by the next Sync.
  LastSyncNs = NowNs();
}

void CortexTarget::SystemReset() {
  // The debug registers, the FPB and the DWT keep their values; C_HALT goes with the
  // core's Debug state, which only the reset vector catch keeps.
  ResetSticky = true;
  // C_HALT is cleared first; if the reset vector catch halts the core, its event sets the bit
  // again through TakeHalt below.
  Ctl &= ~kHalt;
  CorePtr->Reset((Ctl & kDebugEn) && (Demcr & kVcCoreReset));
  TakeHalt(CorePtr->Advance(0));
}

// ---- time and halts

void CortexTarget::Sync() {
  // Gives the core the time since the last call. Requests do this before they look at any state,
  // so that a halt which falls into that time is already visible in DHCSR and DFSR.
  const uint64_t Now = NowNs();
  const uint64_t Elapsed = Now - LastSyncNs;
  LastSyncNs = Now;
  TakeHalt(CorePtr->Advance(Elapsed));
}

void CortexTarget::TakeHalt(const std::optional<HaltEvent>& Event) {
  if (!Event) return;
  // C_HALT is set whatever the cause, because the debugger restarts the core by writing it as 0.
  // The DFSR bits below add up until they are written with ones.
  if (Ctl & kDebugEn) Ctl |= kHalt;
  switch (Event->Cause) {
    case HaltCause::Request:
    case HaltCause::Step: Dfsr |= 1u << 0; break;
    case HaltCause::Breakpoint: Dfsr |= 1u << 1; break;
    case HaltCause::Watchpoint:
      Dfsr |= 1u << 2;
      // Comparator is -1 when the event names none, and the core is not bound to this table's
      // size, so the index is checked.
      if (Event->Comparator >= 0 && size_t(Event->Comparator) < Dwt.size())
        Dwt[size_t(Event->Comparator)].Matched = true;
      break;
    case HaltCause::VectorCatch: Dfsr |= 1u << 3; break;
    case HaltCause::External: Dfsr |= 1u << 4; break;
  }
}

void CortexTarget::Configure() {
  DebugControl C;
  C.DebugEnabled = (Ctl & kDebugEn) != 0;
  C.MaskInterrupts = (Ctl & kMaskInts) != 0;
  // Passes on DEMCR bits 10 to 4 and bit 0, the vector catches. TRCENA is not among them: it takes
  // effect in UpdateComparators, so a change of Demcr needs both calls.
  C.VectorCatch = Demcr & 0x7F1;
  CorePtr->Configure(C);
}

// Builds both lists from scratch out of the register values and replaces those of the core. It has
// to run after each change to FpEnable, FpComp, Dwt or TRCENA.
void CortexTarget::UpdateComparators() {
  ActiveBps.clear();
  if (FpEnable) {
    for (uint32_t n = 0; n < Config.FpbCode; ++n) {
      const uint32_t C = FpComp[n];
      if (!(C & 1)) continue;
      // The address field reaches up to 0x1FFFFFFC. A comparator of 0x48000101 breaks at
      // 0x08000100, 0x88000101 at 0x08000102, and 0xC8000101 at both.
      const uint32_t Base = C & 0x1FFFFFFC;
      const uint32_t Replace = C >> 30;  // 1 lower halfword, 2 upper, 3 both; 0 a remap
      if (Replace & 1) ActiveBps.push_back(Base);
      if (Replace & 2) ActiveBps.push_back(Base + 2);
    }
  }
  ActiveWps.clear();
  if (Demcr & kTrcEna) {
    for (size_t n = 0; n < Dwt.size(); ++n) {
      // Only functions 4 to 7 reach the core: the instruction address match and the three kinds of
      // data access.
      const uint32_t Function = Dwt[n].Function & 0xF;
      if (Function >= 4 && Function <= 7)
        ActiveWps.push_back(Watchpoint{int(n), Dwt[n].Comp, Dwt[n].Mask, Function});
    }
  }
  CorePtr->SetBreakpoints(ActiveBps);
  CorePtr->SetWatchpoints(ActiveWps);
}

// ---- debug registers

void CortexTarget::WriteDhcsr(uint32_t Value) {
  if ((Value >> 16) != 0xA05F) return;  // DBGKEY
  const uint32_t C = Value & (kDebugEn | kHalt | kStep | kMaskInts | kSnapStall);
  if (!(C & kDebugEn)) {
    // Halting debug off: the other control bits have no effect and the core runs.
    Ctl = 0;
    Configure();
    if (CorePtr->Halted()) CorePtr->Resume(false);
    return;
  }
  // Taken before anything changes: whether the write resumes, halts or leaves the core alone
  // depends on the state it found.
  const bool Halted = CorePtr->Halted();
  // C_MASKINTS only changes in Debug state.
  const uint32_t Mask = Halted ? (C & kMaskInts) : (Ctl & kMaskInts);
  // C_HALT follows the real state here and not the written bit. For a running core, TakeHalt sets
  // it once the halt has happened.
  Ctl = kDebugEn | (C & (kStep | kSnapStall)) | Mask | (Halted ? kHalt : 0);
  Configure();
  if (Halted && !(C & kHalt)) {
    Ctl &= ~kHalt;
    CorePtr->Resume((C & kStep) != 0);
  } else if (!Halted && (C & kHalt)) {
    CorePtr->Halt(HaltCause::Request);
  }
  // Collects the outcome at once. Writing 0xA05F0005 to a halted core resumes it with a step;
  // ArchitecturalCore executes that step even in Advance(0), so the next DHCSR read already shows
  // the core halted again.
  TakeHalt(CorePtr->Advance(0));
}

uint32_t CortexTarget::ReadDhcsr(bool Peek) {
  if (!Peek && TransferPending) {
    // Models a slow register transfer. With ReadyDelay 2, the first two DHCSR reads show S_REGRDY
    // clear and the third completes the transfer and shows it set. A countdown of 0xFFFFFFFF never
    // runs, so the transfer stays pending.
    if (ReadyCountdown == 0)
      FinishRegisterTransfer();
    else if (ReadyCountdown != 0xFFFFFFFFu)
      --ReadyCountdown;
  }
  const uint64_t Retired = CorePtr->Retired();
  uint32_t V = Ctl & (kDebugEn | kHalt | kStep | kMaskInts | kSnapStall);
  if (RegReady) V |= kRegRdy;
  if (CorePtr->Halted()) V |= kSHalt;
  if (CorePtr->Sleeping()) V |= kSSleep;
  if (CorePtr->LockedUp()) V |= kSLockup;
  if (Retired != RetiredSeen) V |= kSRetire;
  if (ResetSticky) V |= kSReset;
  // S_RETIRE_ST and S_RESET_ST are cleared by being read. A peek leaves them for the probe's next
  // real read.
  if (!Peek) {
    RetiredSeen = Retired;
    ResetSticky = false;
  }
  return V;
}

void CortexTarget::WriteDcrsr(uint32_t Value) {
  // A request to a running core is dropped, and S_REGRDY stays clear until a later transfer
  // completes or a power-on reset sets it.
  if (!CorePtr->Halted()) {  // only in Debug state
    RegReady = false;
    TransferPending = false;
    return;
  }
  TransferSelect = Value & 0x1007F;  // REGWnR, REGSEL
  TransferPending = true;
  RegReady = false;
  ReadyCountdown = ReadyDelay;
  if (ReadyDelay == 0) FinishRegisterTransfer();
}

// Moves one register between the core and DCRDR. The value to write is taken from DCRDR now, not
// when DCRSR was written, so with a delay a DCRDR write in between changes what the core gets.
void CortexTarget::FinishRegisterTransfer() {
  const uint32_t Reg = TransferSelect & 0x7F;
  if (TransferSelect & 0x10000)
    CorePtr->WriteCoreRegister(Reg, Dcrdr);
  else
    Dcrdr = CorePtr->ReadCoreRegister(Reg);
  TransferPending = false;
  RegReady = true;
}

void CortexTarget::WriteAircr(uint32_t Value) {
  if ((Value >> 16) != 0x05FA) return;  // VECTKEY
  // PRIGROUP exists on ARMv7-M only; on ARMv6-M it keeps its 0.
  if (Config.Core.ArmV7M) PriGroup = (Value >> 8) & 7;
  if ((Value & 2) && CorePtr->Halted()) CorePtr->ClearActiveExceptions();  // VECTCLRACTIVE
  // Both request bits lead to the same SystemReset, but VECTRESET counts on ARMv7-M alone.
  if ((Value & 4) || (Config.Core.ArmV7M && (Value & 1))) SystemReset();  // SYSRESETREQ, VECTRESET
}

// ---- the Private Peripheral Bus

bool CortexTarget::IdBlockRead(uint32_t Address, uint32_t* Value) const {
  const uint32_t Base = Address & ~0xFFFu, Offset = Address & 0xFFF;
  // The block starts at 0xFCC with DEVTYPE. Pid[4] sits at 0xFD0, before Pid[0] at 0xFE0, and so
  // address 0xE000EFE4 yields Pid[1] of the System Control Space. False means no listed component
  // owns the page or the offset is lower.
  if (Offset < 0xFCC) return false;
  for (const ComponentId& C : Config.Components) {
    if (C.Base != Base) continue;
    if (Offset == 0xFCC) *Value = C.DevType;
    else if (Offset == 0xFD0) *Value = C.Pid[4];
    else if (Offset < 0xFE0) *Value = 0;
    else if (Offset < 0xFF0) *Value = C.Pid[(Offset - 0xFE0) / 4];
    else *Value = C.Cid[(Offset - 0xFF0) / 4];
    return true;
  }
  return false;
}

// Reads one aligned word. False means that nothing answers at the address, which BusRead turns
// into a bus fault; a gap inside a modelled block reads 0 and returns true. Peek suppresses what a
// read would change: the DHCSR sticky bits, the transfer countdown and MATCHED.
bool CortexTarget::PpbRead(uint32_t Address, uint32_t* Value, bool Peek) {
  *Value = 0;
  // Must come before the block checks below, as the ID registers lie inside the same pages and
  // would otherwise be asked of the core or read as gaps.
  if (IdBlockRead(Address, Value)) return true;
  if (Address >= kRomTable) {
    const uint32_t Index = (Address - kRomTable) / 4;
    // Words after the last entry read 0, which marks the end of a ROM table.
    if (Index < Config.RomEntries.size()) *Value = Config.RomEntries[Index];
    return true;
  }
  if (Address >= kScsStart && Address < kScsStart + 0x1000) {
    switch (Address) {
      case kCpuid: *Value = Config.Cpuid; return true;
      case kAircr: *Value = 0xFA050000u | PriGroup << 8; return true;
      case kDfsr: *Value = Dfsr; return true;
      case kDhcsr: *Value = ReadDhcsr(Peek); return true;
      case kDcrsr: return true;  // write-only
      case kDcrdr: *Value = Dcrdr; return true;
      case kDemcr: *Value = Demcr; return true;
      default: *Value = CorePtr->ReadSystemRegister(Address); return true;
    }
  }
  if (Address >= kDwtStart && Address < kDwtStart + 0x1000) {
    const uint32_t Offset = Address - kDwtStart;
    const bool V7 = Config.Core.ArmV7M;
    if (Offset == 0) {
      *Value = Config.DwtComparators << 28 | (V7 ? DwtCtrl & 1 : 0);
    } else if (Offset == 4 && V7) {
      *Value = CyccntBase + ((DwtCtrl & 1) ? uint32_t(CorePtr->Retired() - CyccntRetired) : 0);
    } else if (Address == kDwtPcsr) {
      *Value = (CorePtr->Halted() || !(Demcr & kTrcEna)) ? 0xFFFFFFFFu : CorePtr->SampledPc();
    } else if (Offset >= 0x20 && (Offset - 0x20) / 16 < Dwt.size()) {
      // Each comparator takes 16 bytes from offset 0x20 on: offset 0x34 is comparator 1, register
      // 4, its mask.
      DwtComparator& C = Dwt[(Offset - 0x20) / 16];
      switch ((Offset - 0x20) % 16) {
        case 0: *Value = C.Comp; break;
        case 4: *Value = C.Mask; break;
        case 8:
          *Value = C.Function | (C.Matched ? 1u << 24 : 0);
          if (!Peek) C.Matched = false;  // MATCHED clears on read
          break;
        default: break;
      }
    }
    return true;
  }
  if (Address >= kFpbStart && Address < kFpbStart + 0x1000) {
    const uint32_t Offset = Address - kFpbStart;
    // Six code and two literal comparators read as 0x260, or 0x261 while the unit is enabled. The
    // KEY bit reads 0.
    if (Offset == 0) {
      *Value = ((Config.FpbCode >> 4) & 7) << 12 | (Config.FpbLiteral & 0xF) << 8 |
               (Config.FpbCode & 0xF) << 4 | FpEnable;
    } else if (Offset >= 8 && (Offset - 8) / 4 < FpComp.size()) {
      *Value = FpComp[(Offset - 8) / 4];
    }
    return true;
  }
  if ((Config.HasItm && Address >= kItmStart && Address < kItmStart + 0x1000) ||
      (Config.HasTpiu && Address >= kTpiuStart && Address < kTpiuStart + 0x1000)) {
    // The trace blocks have no behaviour: a register returns what was last written to it, or 0
    // before that.
    auto It = PlainPpb.find(Address);
    if (It != PlainPpb.end()) *Value = It->second;
    return true;
  }
  return false;  // nothing answers there
}

// Writes the byte lanes given in Lanes, one bit each, of an aligned word. It returns false only
// where PpbRead finds nothing; writes to read-only registers are accepted and ignored.
bool CortexTarget::PpbWrite(uint32_t Address, uint32_t Value, uint32_t Lanes) {
  uint32_t Old = 0;
  uint32_t Id = 0;
  if (IdBlockRead(Address, &Id)) return true;  // read-only
  // A peek, so that a write does not use up bits that clear on read.
  if (!PpbRead(Address, &Old, true)) return false;
  const uint32_t Mask = LaneMask(Lanes);
  // Lanes not written keep their old bytes. A write of only the low half of AIRCR thus carries the
  // 0xFA05 it reads back in its upper half, fails the key check and does nothing.
  const uint32_t V = (Old & ~Mask) | (Value & Mask);
  if (Address >= kRomTable) return true;
  if (Address >= kScsStart && Address < kScsStart + 0x1000) {
    switch (Address) {
      case kCpuid: return true;
      case kAircr: WriteAircr(V); return true;
      // Uses only the written lanes: old ones merged in from the other lanes would clear their
      // bits as well.
      case kDfsr: Dfsr &= ~(Value & Mask); return true;  // write one to clear
      case kDhcsr: WriteDhcsr(V); return true;
      case kDcrsr: WriteDcrsr(Value & Mask); return true;
      case kDcrdr: Dcrdr = V; return true;
      case kDemcr:
        Demcr = V & (Config.Core.ArmV7M ? 0x010F07F1u : 0x01000401u);
        Configure();
        UpdateComparators();
        return true;
      default: CorePtr->WriteSystemRegister(Address, V); return true;
    }
  }
  if (Address >= kDwtStart && Address < kDwtStart + 0x1000) {
    const uint32_t Offset = Address - kDwtStart;
    const bool V7 = Config.Core.ArmV7M;
    if (Offset == 0 && V7) {
      // Folds the count so far into the base while DwtCtrl still has its old value. With a base of
      // 100 and 40 instructions retired since, switching off leaves 140, and instructions retired
      // while the counter is off are not added when it comes on again.
      uint32_t Count = 0;
      PpbRead(kDwtCyccnt, &Count, true);
      CyccntBase = Count;
      CyccntRetired = CorePtr->Retired();
      DwtCtrl = V & 1;  // CYCCNTENA
    } else if (Offset == 4 && V7) {
      // A new count starts from here, so the instructions retired up to now are no longer added to
      // it.
      CyccntBase = V;
      CyccntRetired = CorePtr->Retired();
    } else if (Offset >= 0x20 && (Offset - 0x20) / 16 < Dwt.size()) {
      DwtComparator& C = Dwt[(Offset - 0x20) / 16];
      switch ((Offset - 0x20) % 16) {
        case 0: C.Comp = V; break;
        case 4: C.Mask = std::min(V & 0x1F, Config.DwtMaskMax); break;
        case 8: C.Function = V & (V7 ? 0x000FFF2Fu : 0xFu); break;
        default: break;
      }
      UpdateComparators();
    }
    return true;
  }
  if (Address >= kFpbStart && Address < kFpbStart + 0x1000) {
    const uint32_t Offset = Address - kFpbStart;
    if (Offset == 0) {
      // Writing 3 enables the unit and 2 disables it; 1 or 0 lacks the key and changes nothing.
      if (V & 2) FpEnable = V & 1;  // KEY must be written as 1
    } else if (Offset >= 8 && (Offset - 8) / 4 < FpComp.size()) {
      FpComp[(Offset - 8) / 4] = V & 0xDFFFFFFDu;  // bits 29 and 1 are reserved
    }
    UpdateComparators();
    return true;
  }
  // Only the ITM and TPIU pages get this far, since PpbRead refused addresses outside the modelled
  // blocks above.
  PlainPpb[Address] = V;
  return true;
}

// Looks at a word without acting as the probe: it does not advance the core, record the access, or
// test or set the sticky error. Outside the Private Peripheral Bus it is still an ordinary ReadBus
// of the core.
uint32_t CortexTarget::PeekRegister(uint32_t Address) {
  uint32_t V = 0;
  if (Address >= kPpbStart && Address < kPpbEnd) {
    PpbRead(Address & ~3u, &V, true);
    return V;
  }
  uint8_t B[4] = {};
  CorePtr->ReadBus(Address, B, 4, 4);
  return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
}

namespace {
// Walks an access in pieces: whole or partial words of the Private Peripheral Bus
// (OnPpb(word address, first lane, bytes, bytes done before) false: nothing answers) and
// runs of the bus outside it (OnBus(address, bytes, bytes done before) returns the bytes
// done). Returns the bytes done.
template <typename Ppb, typename Bus>
uint32_t WalkAccess(uint32_t Address, uint32_t Length, Ppb&& OnPpb, Bus&& OnBus) {
  // Four bytes from 0xDFFFFFFE become a run of two on the core's bus and then lanes 0 and 1 of the
  // word at 0xE0000000. The walk stops at the first piece that fails, so the result counts the
  // bytes before the fault.
  uint32_t Done = 0;
  while (Done < Length) {
    const uint32_t A = Address + Done;
    if (A >= kPpbStart && A < kPpbEnd) {
      const uint32_t Lane = A & 3, N = std::min(4 - Lane, Length - Done);
      if (!OnPpb(A & ~3u, Lane, N, Done)) break;
      Done += N;
    } else {
      // Kept in 64 bits because the end of the address space, 0x100000000, does not fit in 32.
      const uint64_t Limit = A < kPpbStart ? kPpbStart : 0x100000000ull;
      const uint32_t N = uint32_t(std::min<uint64_t>(Length - Done, Limit - A));
      const uint32_t Got = OnBus(A, N, Done);
      Done += Got;
      if (Got < N) break;
    }
  }
  return Done;
}
}  // namespace

uint32_t CortexTarget::BusRead(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width) {
  if (DpSticky & kPvSwdStickyErr) return 0;  // answered FAULT: no transfer
  const uint32_t Done = WalkAccess(
      Address, Length,
      [&](uint32_t Word, uint32_t Lane, uint32_t N, uint32_t At) {
        // The word is read once however many of its bytes are wanted, so a register that clears on
        // read is not cleared between its own bytes.
        uint32_t V = 0;
        if (!PpbRead(Word, &V, false)) return false;
        for (uint32_t i = 0; i < N; ++i) Out[At + i] = uint8_t(V >> (8 * (Lane + i)));
        return true;
      },
      [&](uint32_t A, uint32_t N, uint32_t At) { return CorePtr->ReadBus(A, Out + At, N, Width); });
  if (Done < Length) DpSticky |= kPvSwdStickyErr;  // the transfer ended in a bus fault
  return Done;
}

uint32_t CortexTarget::BusWrite(uint32_t Address, const uint8_t* Data, uint32_t Length,
                                uint32_t Width) {
  if (DpSticky & kPvSwdStickyErr) return 0;
  const uint32_t Done = WalkAccess(
      Address, Length,
      [&](uint32_t Word, uint32_t Lane, uint32_t N, uint32_t At) {
        // The bytes for one word are gathered first and written together, so a register with a key
        // gets key and value in one write. Two bytes at offset 2 give lanes 0b1100.
        uint32_t V = 0, Lanes = 0;
        for (uint32_t i = 0; i < N; ++i) {
          V |= uint32_t(Data[At + i]) << (8 * (Lane + i));
          Lanes |= 1u << (Lane + i);
        }
        return PpbWrite(Word, V, Lanes);
      },
      [&](uint32_t A, uint32_t N, uint32_t At) { return CorePtr->WriteBus(A, Data + At, N, Width); });
  if (Done < Length) DpSticky |= kPvSwdStickyErr;
  return Done;
}

// ---- the access port

uint32_t CortexTarget::ApSize() const {
  // The size field of CSW; the power-on value 0x03000042 has 2 there, a word. Larger codes are
  // treated as words too.
  switch (Csw & 7) {
    case 0: return 1;
    case 1: return 2;
    default: return 4;
  }
}

void CortexTarget::ApIncrement() {
  // With TAR at 0x200003FC a word access leaves 0x20000000, not 0x20000400, so a probe has to
  // write TAR again at each 1-KiB boundary. An increment mode of 0 keeps TAR as it is.
  if (((Csw >> 4) & 3) == 0) return;
  // Auto-increment covers the low ten bits of TAR only.
  Tar = (Tar & ~0x3FFu) | ((Tar + ApSize()) & 0x3FFu);
}

uint32_t CortexTarget::ApRead(uint32_t Offset) {
  switch (Offset) {
    case 0x00: return (Csw & ~0x80u) | 0x40;  // DeviceEn, no transfer in progress
    case 0x04: return Tar;
    case 0x0C: {
      const uint32_t Size = ApSize();
      const uint32_t At = Tar & ~(Size - 1);
      uint8_t B[4] = {};
      BusRead(At, B, Size, Size);
      uint32_t V = 0;
      // Narrow data stays in its byte lane: a halfword read at 0x20000002 comes back in bits 31 to
      // 16. ApWrite takes it from the same place.
      for (uint32_t i = 0; i < Size; ++i) V |= uint32_t(B[i]) << (8 * ((At & 3) + i));
      ApIncrement();
      return V;
    }
    // The banked registers reach the four words of the 16-byte block around TAR: TAR 0x20000018
    // with offset 0x14 reads 0x20000014. They transfer whole words whatever CSW says and do not
    // move TAR.
    case 0x10: case 0x14: case 0x18: case 0x1C: {
      uint8_t B[4] = {};
      BusRead((Tar & ~0xFu) + (Offset - 0x10), B, 4, 4);
      return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
    }
    case 0xF4: return 0;  // CFG: little-endian
    case 0xF8: return Config.ApBase;
    case 0xFC: return Config.ApIdr;
    default: return 0;
  }
}

void CortexTarget::ApWrite(uint32_t Offset, uint32_t Value) {
  switch (Offset) {
    // Keeps the size, the increment mode and the top byte; ApRead adds the DeviceEn bit itself.
    case 0x00: Csw = Value & 0xFF000037u; return;
    case 0x04: Tar = Value; return;
    case 0x0C: {
      const uint32_t Size = ApSize();
      const uint32_t At = Tar & ~(Size - 1);
      uint8_t B[4];
      for (uint32_t i = 0; i < Size; ++i) B[i] = uint8_t(Value >> (8 * ((At & 3) + i)));
      BusWrite(At, B, Size, Size);
      ApIncrement();
      return;
    }
    case 0x10: case 0x14: case 0x18: case 0x1C: {
      const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16),
                            uint8_t(Value >> 24)};
      BusWrite((Tar & ~0xFu) + (Offset - 0x10), B, 4, 4);
      return;
    }
    default: return;  // read-only or not there
  }
}

// ---- the probe's requests

void CortexTarget::JtagSetPin(uint32_t Pin, uint8_t Level) {
  SparseTarget::JtagSetPin(Pin, Level);
  if ((Pin & 0xFF) != kResetPin) return;
  // The time before the pin change is run first, so it still belongs to the core as it was before
  // the reset.
  Sync();
  // Acts on the change from 0 to another level; setting a line high that is already high does not
  // reset again.
  if (ResetPin == 0 && Level != 0) SystemReset();  // the reset line is released
  ResetPin = Level;
}

uint32_t CortexTarget::ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                                  uint32_t Width) {
  // A Cortex-M has only its SWD port: a probe that speaks another debug interface (SDI+,
  // OCI, EJTAG, XOCD) to it gets no answer, so no byte is read.
  if (Space != MemSpace::Swd) {
    Record(AccessOp::MemRead, uint8_t(Space), Address, Length, 0, 0, Width);
    return 0;
  }
  Sync();
  const uint32_t Done = BusRead(Address, Out, Length, Width);
  // The record carries the first bytes, up to four, as a little-endian number, beside the length
  // asked for and the bytes done.
  uint32_t First = 0;
  for (uint32_t i = 0; i < 4 && i < Done; ++i) First |= uint32_t(Out[i]) << (8 * i);
  Record(AccessOp::MemRead, uint8_t(Space), Address, Length, First, Done, Width);
  return Done;
}

uint32_t CortexTarget::WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data,
                                   uint32_t Length, uint32_t Width) {
  if (Space != MemSpace::Swd) {  // no answer on another debug interface: nothing written
    Record(AccessOp::MemWrite, uint8_t(Space), Address, Length, 0, 0, Width);
    return 0;
  }
  Sync();
  uint32_t First = 0;
  for (uint32_t i = 0; i < 4 && i < Length; ++i) First |= uint32_t(Data[i]) << (8 * i);
  const uint32_t Done = BusWrite(Address, Data, Length, Width);
  Record(AccessOp::MemWrite, uint8_t(Space), Address, Length, First, Done, Width);
  return Done;
}

uint32_t CortexTarget::ReadRegister(RegFile File, uint32_t Reg) {
  if (File != RegFile::SwdAp) return SparseTarget::ReadRegister(File, Reg);
  Sync();
  // The register number packs port, bank and index: 0x0F03 is port 0, bank 15, index 3, which
  // makes offset 0xFC, the IDR.
  const uint32_t Ap = Reg >> 16, Bank = (Reg >> 8) & 0xFF, Index = Reg & 0xFF;
  uint32_t Value = 0;
  // While the sticky error is set every access-port access is answered FAULT.
  if (Index < 4 && Bank < 16 && !(DpSticky & kPvSwdStickyErr)) {
    const uint32_t Offset = Bank * 16 + Index * 4;
    if (Ap == 0) {
      Value = ApRead(Offset);
    } else {
      // The additional ports answer with IDR and BASE alone. A port number not in the list reads
      // 0, which tells a probe that no port is there.
      for (const ExtraAccessPort& P : ExtraPorts)
        if (P.ApSel == Ap) Value = Offset == 0xFC ? P.Idr : Offset == 0xF8 ? P.Base : 0;
    }
  }
  Record(AccessOp::RegRead, uint8_t(File), Reg, 0, Value);
  return Value;
}

void CortexTarget::WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) {
  if (File != RegFile::SwdAp) return SparseTarget::WriteRegister(File, Reg, Value);
  Sync();
  const uint32_t Ap = Reg >> 16, Bank = (Reg >> 8) & 0xFF, Index = Reg & 0xFF;
  // Writes reach port 0 only. One that is ignored, for the sticky error or another port, still
  // appears in the record below.
  if (Ap == 0 && Index < 4 && Bank < 16 && !(DpSticky & kPvSwdStickyErr)) ApWrite(Bank * 16 + Index * 4, Value);
  Record(AccessOp::RegWrite, uint8_t(File), Reg, 0, Value);
}

std::vector<uint32_t> CortexTarget::PcSamples(uint32_t Param, uint32_t MaxSamples) {
  // Samples from the base class come first. The core is sampled only when there are none, at most
  // 64 times, and a halted core gives an empty list.
  std::vector<uint32_t> Out = SparseTarget::PcSamples(Param, MaxSamples);
  if (!Out.empty()) return Out;
  Sync();
  const uint32_t Count = MaxSamples < 64 ? MaxSamples : 64;
  for (uint32_t i = 0; i < Count && !CorePtr->Halted(); ++i) {
    const uint32_t Pc = CorePtr->SampledPc();
    if (Pc == 0xFFFFFFFFu) break;  // the core is gone
    Out.push_back(Pc);
  }
  return Out;
}

uint32_t CortexTarget::Query(uint8_t Command, uint32_t A, uint32_t B) {
  if (Command == kPvCmdSwdAction && A == kPvSwdActionStickyFlags) {
    // The probe reads the debug port's CTRL/STAT and, when a sticky flag is set, writes
    // ABORT with STKERRCLR: the access port answers again.
    const uint32_t CtrlStat = DpSticky;
    DpSticky = 0;
    Record(AccessOp::Query, Command, A, B, CtrlStat);
    return CtrlStat;
  }
  if (Command != kPvCmdSwdAction || A != 1) return SparseTarget::Query(Command, A, B);
  // The break-in test: a halted core runs for B microseconds and is halted again.
  Sync();
  if (Ctl & kDebugEn) {
    if (CorePtr->Halted()) {
      Ctl &= ~kHalt;
      CorePtr->Resume(false);
    }
    // Moves the virtual clock on, for example by 1,000,000 ns when B is 1000; the Sync that
    // follows makes the core run through that time. The cast keeps the product from overflowing 32
    // bits.
    AdvanceNs(uint64_t(B) * 1000);
    Sync();
    // Does nothing if the core has halted by itself in the meantime, so a breakpoint met on the
    // way keeps its own cause.
    CorePtr->Halt(HaltCause::Request);
    TakeHalt(CorePtr->Advance(0));
  }
  Record(AccessOp::Query, Command, A, B, 0);
  return 0;
}

// ---- pvsim options

namespace {
// Without --cortex-m the variant is the M3. A repeated option overrides the one before it, and
// names that are not handled here are skipped.
bool CortexOptions(const ModelOptionValues& Values, CortexVariant* Variant, std::string* Image,
                   std::string* Error) {
  *Variant = CortexM3();
  Image->clear();
  for (const auto& [Name, Value] : Values) {
    if (Name == "--cortex-m" && !CortexVariantByName(Value, Variant)) {
      *Error = "unknown Cortex-M \"" + Value + "\" (m0, m3, m4)";
      return false;
    }
    if (Name == "--cortex-image") *Image = Value;
  }
  return true;
}
}  // namespace

void RegisterCortexPvsimOptions() {
  // Makes a second call harmless, so the options are not added twice.
  static bool Done = false;
  if (Done) return;
  Done = true;
  TargetModelOptions T;
  T.Options = {{"--cortex-m", true}, {"--cortex-image", true}};
  T.Usage =
      "  --cortex-m VARIANT   the target is the modelled Cortex-M (m0, m3, m4) behind the\n"
      "                       SWD commands, its core staying where the reset vector leads\n"
      "  --cortex-image ELF   an ELF file loaded into that model's memory\n";
  // Runs the same parsing into throwaway variables, so a wrong variant name is reported without
  // building a target.
  T.Check = [](const ModelOptionValues& V, std::string* Error) {
    CortexVariant Variant;
    std::string Image;
    return CortexOptions(V, &Variant, &Image, Error);
  };
  T.Make = [](const ModelOptionValues& V, std::string* Error) -> std::unique_ptr<TargetModel> {
    CortexVariant Variant;
    std::string Image;
    if (!CortexOptions(V, &Variant, &Image, Error)) return nullptr;
    auto Target = std::make_unique<CortexTarget>(Variant);
    // Loads into the target's own memory; a failure gives up the target and returns null, with the
    // loader given Error to fill.
    if (!Image.empty() && !LoadElfImage(Image, Target->Memory(MemSpace::Swd), Error)) return nullptr;
    // The constructor has already reset the core, but with no image in memory. This second reset
    // lets it start from the vector table just loaded.
    Target->PowerOnReset();
    return Target;
  };
  AddTargetModelOptions(std::move(T));
}

}  // namespace pvsim::cortexm
