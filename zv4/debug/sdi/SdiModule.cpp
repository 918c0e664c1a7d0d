#include "SdiModule.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <cstdlib>

#include "Clock.h"
#include "CpuHooks.h"
#include "DebugTrace.h"
#include "ProbeBinding.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "TargetSteps.h"
#include "TargetTypes.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvPrint.h"
#include "ZvUtility.h"

namespace {

// TAP states (IEEE 1149.1 numbering) and the SDI+ instructions.
constexpr uint8_t kTestLogicReset = 0, kShiftDr = 4, kUpdateDr = 8, kShiftIr = 11, kUpdateIr = 15;
constexpr uint8_t kIrSdi = 9, kIrResetAssert = 17, kIrResetRelease = 21, kIrBreakSync = 25;

// CR16C register numbers 0..29 to SDI+ CPU register addresses.
const uint8_t kCpuAddress[30] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x18, 0x19, 0x1A, 0x1B,
                                 0x1C, 0x1D, 0x1E, 0x1F, 0x22, 0x23, 0x2C, 0x2D, 0x2E, 0x2F};

struct SyncState {
  uint64_t SyncMax = 0, SyncStep = 0, SyncTimeout = 0, DmaTimeout = 0;
  uint32_t ErrorTick = 0;  // ms of the last error message
  uint32_t LowRdyCount = 0;
  bool Suspended = false;
} Sync;

std::vector<uint32_t> DumpSection;

bool AutoFreeze() { return ZvConfig.DebugFlags & 1; }

uint8_t Instruction(uint8_t Value) {
  uint8_t Captured = 0;
  JtagAccess.JtagGotoState(kShiftIr);
  JtagAccess.JtagShift(8, &Value, &Captured);
  JtagAccess.JtagGotoState(kUpdateIr);
  return Captured;
}

// The status of the probe calls made since Watch began: 0 when every one went through, else
// the status of the last one that failed.
uint32_t CallsStatus(const ProbeCallWatch& Watch) {
  if (!Watch.Failed()) return 0;
  const uint32_t status = ProbeCallWatch::LastFailure();
  return status ? status : uint32_t(kPvNotOpen);
}

uint32_t DirectEnable() {
  const ProbeCallWatch Watch;
  JtagAccess.JtagGotoState(kTestLogicReset);
  Instruction(kIrSdi);
  return CallsStatus(Watch);
}

// The rate-limited report of a lost interface, then the interface again.
void ReportTimeout(const char* Text, uint64_t Timeout, bool Trace) {
  const uint32_t Now = zvclock::TickCountMs();
  if (Now - Sync.ErrorTick >= 1000) {
    Sync.ErrorTick = Now;
    if (Trace) DebugPrint("Zv4: SdiWaitSync timeout %X.\n", unsigned(Timeout));
    ZvPostSdiError(Text);
  }
  DirectEnable();
}

// Waits for Ready within Timeout ticks, adapting the time-out: a success lengthens it by
// a step up to the maximum, a time-out halves it (not below a step).
template <typename Ready>
bool AdaptiveWait(uint64_t* Timeout, Ready IsReady) {
  const uint64_t Start = ReadTimeStamp();
  do {
    if (IsReady()) {
      if (*Timeout < Sync.SyncMax) *Timeout += Sync.SyncStep;
      return true;
    }
  } while (ReadTimeStamp() - Start < *Timeout);
  *Timeout = std::max(*Timeout / 2, Sync.SyncStep);
  return false;
}

void WaitSync() {
  if (!(ZvConfig.SdiSyncFlags & 1)) return;
  if (!AdaptiveWait(&Sync.SyncTimeout, [] { return (Instruction(kIrSdi) & 0x80) == 0; }))
    ReportTimeout("SDI+: Syncronization timeout?", Sync.SyncTimeout, true);
}

uint32_t RegisterScan(int32_t Reg, uint32_t Value, bool Write) {
  uint8_t Address = uint8_t(Reg << 1 | (Write ? 1 : 0));
  JtagAccess.JtagGotoState(kShiftDr);
  JtagAccess.JtagShift(8, &Address, nullptr);
  JtagAccess.JtagGotoState(kUpdateDr);
  uint8_t Out[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  uint8_t In[4] = {};
  JtagAccess.JtagGotoState(kShiftDr);
  JtagAccess.JtagShift(32, Write ? Out : nullptr, In);
  JtagAccess.JtagGotoState(kUpdateDr);
  return uint32_t(In[0]) | uint32_t(In[1]) << 8 | uint32_t(In[2]) << 16 | uint32_t(In[3]) << 24;
}

// A read's value says nothing of whether it was read: the caller watches the probe calls
// (ProbeCallWatch).
uint32_t DirectReadSdiReg(int32_t Reg) { return RegisterScan(Reg, 0, false); }
uint32_t DirectWriteSdiReg(int32_t Reg, uint32_t Value) {
  const ProbeCallWatch Watch;
  RegisterScan(Reg, Value, true);
  WaitSync();
  return CallsStatus(Watch);
}

// False when the transfer did not end within the wait: its data register holds no data of it.
bool WaitDma() {
  const uint8_t Flags = ZvConfig.SdiSyncFlags;
  if (!(Flags & 6)) return true;
  const bool Pin = Flags & 4;
  if (AdaptiveWait(&Sync.DmaTimeout, [Pin] {
        return Pin ? JtagAccess.JtagGetPin(6) == 0 : (DirectReadSdiReg(kSdiDmcr) & 0x10) != 0;
      }))
    return true;
  ReportTimeout(Pin ? "SDI+: DMA syncronization timeout (RDY pin not connected?)" : "SDI+: DMA syncronization timeout?",
                Sync.DmaTimeout, false);
  return false;
}

void CheckRdyPin() {
  if (CurrentProbeKind() != 2 || !(ZvConfig.SdiSyncFlags & 4)) return;
  if (JtagAccess.JtagGetPin(6)) {
    Sync.LowRdyCount = 0;
    return;
  }
  if (++Sync.LowRdyCount > 1000) {
    Sync.LowRdyCount = 0;
    ZvPostSdiError("SDI+: RDY pin not connected?");
    DirectEnable();
  }
}

// DCDR is the CPU register DCAR selects: after a DCAR write that failed it is another
// register, which is neither read nor written.
uint32_t DirectReadCpuReg(int32_t Reg) {
  if (DirectWriteSdiReg(kSdiDcar, SdiCpuAddress(Reg)) != 0) return 0;
  return DirectReadSdiReg(kSdiDcdr);
}
uint32_t DirectWriteCpuReg(int32_t Reg, uint32_t Value) {
  if (const uint32_t Status = DirectWriteSdiReg(kSdiDcar, SdiCpuAddress(Reg))) return Status;
  return DirectWriteSdiReg(kSdiDcdr, Value);
}

void BreakSync() {
  Instruction(kIrBreakSync);
  Instruction(kIrSdi);
}

// DGCR's other bits are written back as they were read: a DGCR that could not be read (a
// scan that failed or came short) is not written, and the control fails with the failed
// call's status (a halt, step or freeze that did not happen is not reported done).
uint32_t DirectHaltControl(uint8_t Halt) {
  const ProbeCallWatch Watch;
  uint32_t Dgcr = DirectReadSdiReg(kSdiDgcr);
  if (Watch.Failed()) return CallsStatus(Watch);
  Dgcr = (Dgcr & ~4u) | (AutoFreeze() ? 4u : 0u);
  if (Halt) {
    BreakSync();
    Dgcr |= 1;
  } else {
    Dgcr &= ~1u;
  }
  DirectWriteSdiReg(kSdiDgcr, Dgcr);
  return CallsStatus(Watch);
}

uint32_t SetDgcrBit(uint32_t Bit, bool On) {
  const ProbeCallWatch Watch;
  const uint32_t Dgcr = DirectReadSdiReg(kSdiDgcr);
  if (Watch.Failed()) return CallsStatus(Watch);
  return DirectWriteSdiReg(kSdiDgcr, On ? Dgcr | Bit : Dgcr & ~Bit);
}
uint32_t DirectFreezeControl(uint8_t On) { return SetDgcrBit(4, On); }
uint32_t DirectStepControl(uint8_t On) { return SetDgcrBit(2, On); }

uint32_t DirectResetControl(uint8_t Assert, uint8_t Halt) {
  const ProbeCallWatch Watch;
  const uint32_t Freeze = AutoFreeze() ? 4 : 0;
  if (Assert) {
    BreakSync();
    DirectWriteSdiReg(kSdiDgcr, Freeze | (Halt ? 0x11 : 0));
    Instruction(kIrResetAssert);
    DirectEnable();
  } else {
    Instruction(kIrResetRelease);
    Instruction(kIrSdi);
    DirectWriteSdiReg(kSdiDgcr, Freeze | (Halt ? 1 : 0));
    DirectWriteSdiReg(kSdiDgsr, 0xFFFFFFFF);
  }
  return CallsStatus(Watch);
}

// One piece of a transfer: a byte at an odd address or for fewer than 2 bytes, a
// halfword at an even address or for fewer than 4, else words.
uint32_t PieceSize(uint32_t Address, uint32_t Length) {
  if ((Address & 1) || Length < 2) return 1;
  if ((Address & 2) || Length < 4) return 2;
  return 4;
}

// A transfer stops at its first failure: a DMAR write that did not land would leave the
// rest to another address, and a data word whose scan failed or whose transfer did not end
// in time is no data. What a read did not get is 0xEE; the status is the failed call's, or
// the bus's fault for a transfer that did not end.
uint32_t DirectMemory(uint32_t Address, uint8_t* Read, const uint8_t* Write, uint32_t Length) {
  const ProbeCallWatch Watch;
  const uint32_t WriteFlag = Write ? 2 : 0;
  const uint32_t NotDone = Write ? uint32_t(kPvWriteFault) : uint32_t(kPvReadFault);
  uint32_t Status = 0;
  // The data word of the transfer just started, once it ended: false (Status set) when not.
  auto Transferred = [&](uint32_t* Value) {
    if (!WaitDma()) Status = NotDone;
    if (!Status && Value) *Value = DirectReadSdiReg(kSdiDmdr);
    if (!Status) Status = CallsStatus(Watch);
    return Status == 0;
  };
  while (Length && !Status) {
    const uint32_t Size = PieceSize(Address, Length);
    if ((Status = DirectWriteSdiReg(kSdiDmar, Address)) != 0) break;
    if (Size == 4) {
      uint32_t N = std::min<uint32_t>(Length / 4, 0x3FFF);
      if (CpuHooks.CpuRunning) N = 1;
      const uint32_t Control = 1 | WriteFlag | 8 | (N - 1) << 5;
      uint32_t Done = 0;
      if (Read) {
        if ((Status = DirectWriteSdiReg(kSdiDmcr, Control)) != 0) break;
        for (uint32_t W = 0; Done < N && Transferred(&W); ++Done) std::memcpy(Read + 4 * Done, &W, 4);
      } else {
        for (; Done < N; ++Done) {
          uint32_t W;
          std::memcpy(&W, Write + 4 * Done, 4);
          if ((Status = DirectWriteSdiReg(kSdiDmdr, W)) != 0) break;
          if (Done == 0 && (Status = DirectWriteSdiReg(kSdiDmcr, Control)) != 0) break;
          if (!Transferred(nullptr)) break;
        }
      }
      Address += 4 * Done;
      Length -= 4 * Done;
      if (Read) Read += 4 * Done;
      if (Write) Write += 4 * Done;
      continue;
    }
    const uint32_t Control = 1 | WriteFlag | (Size == 2 ? 4 : 0);
    if (Read) {
      uint32_t V = 0;
      if ((Status = DirectWriteSdiReg(kSdiDmcr, Control)) != 0 || !Transferred(&V)) break;
      Read[0] = uint8_t(V);
      if (Size == 2) Read[1] = uint8_t(V >> 8);
      Read += Size;
    } else {
      if ((Status = DirectWriteSdiReg(kSdiDmdr, Size == 2 ? uint32_t(Write[0] | Write[1] << 8) : Write[0])) != 0 ||
          (Status = DirectWriteSdiReg(kSdiDmcr, Control)) != 0 || !Transferred(nullptr))
        break;
      Write += Size;
    }
    Address += Size;
    Length -= Size;
  }
  if (Read && Length) std::memset(Read, 0xEE, Length);
  if (Read && !Status) CheckRdyPin();
  return Status;
}

ProbeReadStatus DirectReadMem(uint32_t Address, void* Buffer, uint32_t Length) {
  return ProbeReadStatus(DirectMemory(Address, static_cast<uint8_t*>(Buffer), nullptr, Length));
}
uint32_t DirectWriteMem(uint32_t Address, const void* Data, uint32_t Length) {
  return DirectMemory(Address, nullptr, static_cast<const uint8_t*>(Data), Length);
}
bool DirectSetSyncFlags(uint8_t) { return false; }
ProbeReadStatus DirectReadCpuRegs(const int32_t* Regs, uint32_t* Values, uint32_t Count) {
  const ProbeCallWatch Watch;
  for (uint32_t i = 0; i < Count; ++i) Values[i] = DirectReadCpuReg(Regs[i]);
  return ProbeReadStatus(CallsStatus(Watch));
}

uint32_t DirectClockControl(uint32_t* Result, uint8_t) {
  if (Result) *Result = 0;
  return 0;
}

uint32_t IgnoreWrite(int32_t, uint32_t) { return 0; }
// Bytes the dump does not hold (nor the loaded images) are no data: the read fails as one
// the bus refused.
ProbeReadStatus DumpReadMemory(uint32_t Address, void* Buffer, uint32_t Length) {
  const bool read = TargetSeams.ReadCrashdumpMemory && TargetSeams.ReadCrashdumpMemory(1, Address, Buffer, Length);
  return ProbeReadStatus(read ? 0 : uint32_t(kPvReadFault));
}
// Nothing takes a write into a crash dump: it fails, as with no open probe.
uint32_t DumpWriteMemory(uint32_t, const void*, uint32_t) { return kPvNotOpen; }

}  // namespace

const SdiAccessTable kDirectSdiAccess = {
    DirectEnable,       DirectSetSyncFlags,  DirectReadSdiReg,    DirectWriteSdiReg, DirectReadCpuReg,
    DirectWriteCpuReg,  DirectResetControl,  DirectHaltControl,   DirectFreezeControl, DirectStepControl,
    DirectReadMem,      DirectWriteMem,      DirectClockControl,  DirectReadCpuRegs,
};

void UseDirectSdi() {
  SdiAccess = kDirectSdiAccess;
  Sync.SyncMax = NanosecondsToTicks(70'000'000);
  Sync.SyncStep = NanosecondsToTicks(1'000'000);
  Sync.SyncTimeout = Sync.DmaTimeout = Sync.SyncStep;
  Sync.ErrorTick = zvclock::TickCountMs();
}

uint8_t SdiCpuAddress(int32_t Reg) { return Reg >= 0 && Reg < 30 ? kCpuAddress[Reg] : 0xFF; }

bool ConnectSdi() {
  const bool Dump = TargetSeams.CrashdumpLoaded && TargetSeams.CrashdumpLoaded();
  const uint32_t Kind = CurrentProbeKind();
  bool Identified;
  if (Dump || (Kind != kProbeMirk && Kind != kProbeVelk)) {
    UseDirectSdi();
    if (Dump) {
      SdiAccess.SdiReadSdiReg = DumpReadSdiReg;
      SdiAccess.SdiWriteSdiReg = IgnoreWrite;
      SdiAccess.SdiReadMem = DumpReadMemory;
      SdiAccess.SdiWriteMem = DumpWriteMemory;
    }
    Identified = IdentifyTarget();
    if (Identified) SdiAccess.SdiEnable();
  } else {
    SdiAccess = kProbeSdiAccess;
    Identified = IdentifyTarget();
    if (Identified) PifSdiReset();
  }
  const uint8_t Flags = ZvConfig.SdiSyncFlags;
  if (!(Flags & 1)) ZvPrint("WARNING: SDI+ TCK-CLK syncronization is disabled.\n");
  if (!(Flags & 4))
    ZvPrint(Flags & 2 ? "NOTE: SDI+ DMA syncronization is using DMCR.DV polling (reduced performance).\n"
                      : "WARNING: SDI+ DMA syncronization is disabled.\n");
  ReadAttachedChipNumber();
  return Identified;
}

void SetSdiAutoFreeze(uint32_t Arg) {
  if (Arg & 0x80) ZvConfig.DebugFlags = (ZvConfig.DebugFlags & ~1u) | (Arg & 1);
  SdiAccess.SdiCpuFreezeControl(AutoFreeze());
  ZvPrint(AutoFreeze() ? "SDI+ Auto Freeze is enabled.\n" : "SDI+ Auto Freeze is disabled.\n");
}

void SetSdiSyncFlags(uint32_t Arg) {
  if (Arg & 8) {
    ZvConfig.SdiSyncFlags = uint8_t(Arg);
    SdiAccess.SdiSetSyncFlags(uint8_t(Arg));
  }
  const uint8_t Flags = ZvConfig.SdiSyncFlags;
  ZvPrint("SDI+ syncronization:\n");
  ZvPrint(Flags & 1 ? "  TCK-CLK: Enabled\n" : "  TCK-CLK: Disabled WARNING!\n");
  ZvPrint(Flags & 4 ? "  DMA....: Use RDY pin\n"
                    : Flags & 2 ? "  DMA....: Use DMCR.DV flag (reduced performance)\n" : "  DMA....: Disabled WARNING!\n");
}

void SuspendSdiSync() {
  if (Sync.Suspended) return;
  if (CurrentDebugModule() == kModuleSdi) SdiAccess.SdiSetSyncFlags(8);
  Sync.Suspended = true;
}

void ResumeSdiSync() {
  if (!Sync.Suspended) return;
  if (CurrentDebugModule() == kModuleSdi) SdiAccess.SdiSetSyncFlags(ZvConfig.SdiSyncFlags);
  Sync.Suspended = false;
}

uint32_t* SnapshotSdiRegisters(uint32_t* Size) {
  static const int32_t kKept[38] = {0,  1,  2,  3,  4,  5,  6,  33, 34, 35, 36, 37, 38,  39,  41,  42,  44,  45,  46,
                                    47, 49, 50, 52, 53, 54, 55, 57, 58, 60, 61, 62, 63, 120, 121, 122, 123, 124, 125};
  auto* Pairs = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * 2 * 38));
  if (!Pairs) {
    if (Size) *Size = 0;
    return nullptr;
  }
  // Only the registers that were read: one whose read failed has no pair, so that neither a
  // view nor a dump takes what the failed read answered for its value.
  uint32_t Kept = 0;
  for (const int32_t Reg : kKept) {
    uint32_t Value = 0;
    if (!SdiReadSdiRegChecked(Reg, &Value)) continue;
    Pairs[2 * Kept] = uint32_t(Reg);
    Pairs[2 * Kept + 1] = Value;
    ++Kept;
  }
  if (Size) *Size = 2 * Kept * 4;
  return Pairs;
}

void SetSdiDumpSection(const uint32_t* Pairs, uint32_t Size) {
  DumpSection.assign(Pairs, Pairs ? Pairs + Size / 4 : Pairs);
}

uint32_t DumpReadSdiReg(int32_t Reg) {
  // SDI+ register numbers are 7 bits: others are in no section.
  if (Reg < 0 || Reg > 127) return 0;
  if (DumpSection.empty()) return TargetSeams.DumpReadSdiRegister(uint32_t(Reg));
  for (size_t i = 0; i + 1 < DumpSection.size(); i += 2)
    if (DumpSection[i] == uint32_t(Reg)) return DumpSection[i + 1];
  return 0;
}

SdiTimeouts CurrentSdiTimeouts() { return {Sync.SyncMax, Sync.SyncStep, Sync.SyncTimeout, Sync.DmaTimeout}; }
