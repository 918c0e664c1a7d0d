#include "TargetAccess.h"

#include <cstring>

#include "ProbeBinding.h"
#include "ProbeConfig.h"
#include "TargetMemory.h"
#include "ZvHelpers.h"
#include "ZvPrint.h"

namespace {
// Every default operation: nobody carries it out, and the status says so (no open probe),
// kept and counted as a probe call that failed. A write or a control request is never
// reported done; a memory read leaves its buffer unreadable (0xEE); a block read of
// registers leaves zeros, and a value read answers 0 (its failure counted all the same).
uint32_t NotDone() { return NoProbeLibrary(); }
uint32_t Zero() {
  NoProbeLibrary();
  return 0;
}
ProbeReadStatus FillEe(void* Buffer, uint32_t Length) {
  if (Buffer && Length) std::memset(Buffer, 0xEE, Length);
  return ProbeReadStatus(NotDone());
}
ProbeReadStatus FillZeros(uint32_t* Values, uint32_t Count) {
  if (Values && Count) std::memset(Values, 0, Count * sizeof(uint32_t));
  return ProbeReadStatus(NotDone());
}
}  // namespace

// ---- defaults: no probe library (or another kind of probe) behind the module

const JtagAccessTable kDefaultJtagAccess{
    [](int32_t) {},
    +[]() -> uint32_t { return Zero(); },
    [](uint8_t, uint8_t) { return NotDone(); },
    [](uint8_t) -> uint8_t { return uint8_t(Zero()); },
    [](uint8_t) { return NotDone(); },
    [](uint8_t, const void*, void*) { return NotDone(); },
};

const SdiAccessTable kDefaultSdiAccess{
    +[]() { return NotDone(); },
    [](uint8_t) { return true; },  // refused
    [](int32_t) -> uint32_t { return Zero(); },
    [](int32_t, uint32_t) { return NotDone(); },
    [](int32_t) -> uint32_t { return Zero(); },
    [](int32_t, uint32_t) { return NotDone(); },
    [](uint8_t, uint8_t) { return NotDone(); },
    [](uint8_t) { return NotDone(); },
    [](uint8_t) { return NotDone(); },
    [](uint8_t) { return NotDone(); },
    [](uint32_t, void* B, uint32_t L) { return FillEe(B, L); },
    [](uint32_t, const void*, uint32_t) { return NotDone(); },
    [](uint32_t* Result, uint8_t) {
      if (Result) *Result = 0;
      return NotDone();
    },
    [](const int32_t*, uint32_t* Values, uint32_t Count) { return FillZeros(Values, Count); },
};

const SwdAccessTable kDefaultSwdAccess{
    [](uint8_t, uint32_t, uint32_t, uint32_t*) { return ProbeReadStatus(NotDone()); },
    [](uint8_t, uint32_t, uint32_t, uint32_t) { return NotDone(); },
    [](uint32_t, void* B, uint32_t L) { return FillEe(B, L); },
    [](uint32_t, const void*, uint32_t) { return NotDone(); },
    [](uint32_t, uint32_t) -> uint32_t { return Zero(); },
    [](uint32_t, const void*, uint32_t) { return NotDone(); },
    [](uint32_t*, uint32_t*) -> uint32_t { return 0; },  // nothing was posted
};

const EjtagAccessTable kDefaultEjtagAccess{
    [](uint8_t) { return NotDone(); },
    [](uint8_t) { return NotDone(); },
    [](uint32_t) { return NotDone(); },
    [](uint8_t, uint8_t) { return NotDone(); },
    [](uint32_t) -> uint32_t { return Zero(); },
    [](uint8_t, uint8_t) -> uint32_t { return Zero(); },
    [](uint8_t, uint8_t, uint32_t) { return NotDone(); },
    [](uint32_t) -> uint32_t { return Zero(); },
    [](uint32_t Count, uint32_t* Values) { return FillZeros(Values, Count); },
    [](uint32_t, uint32_t) { return NotDone(); },
    [](uint32_t, void* B, uint32_t L) { return FillEe(B, L); },
    [](uint32_t, const void*, uint32_t) { return NotDone(); },
};

const XocdAccessTable kDefaultXocdAccess{
    [](uint8_t) { return NotDone(); },
    +[]() { return NotDone(); },
    [](uint32_t) { return NotDone(); },
    [](uint32_t) -> uint32_t { return Zero(); },
    [](uint32_t* V, const uint32_t*, uint32_t C) { return FillZeros(V, C); },
    [](uint32_t* V, uint32_t C) { return FillZeros(V, C); },
    [](uint32_t, uint32_t) { return NotDone(); },
    [](uint32_t* V, const uint32_t*, uint32_t C) { return FillZeros(V, C); },
    [](uint32_t, uint32_t) { return NotDone(); },
    [](uint32_t, void* B, uint32_t L) { return FillEe(B, L); },
    [](uint32_t, const void*, uint32_t) { return NotDone(); },
    [](uint32_t, uint32_t, uint32_t, void* R, uint32_t L) -> uint32_t { return FillEe(R, L); },
    [](uint32_t, void* B, uint32_t L) { return FillEe(B, L); },
    [](uint32_t, const void*, uint32_t) { return NotDone(); },
};

// ---- the probe wrappers in table form

const JtagAccessTable kProbeJtagAccess{
    PifSendConfiguration, PifJtagReset, PifJtagSetPin, PifJtagGetPin, PifJtagGotoState, PifJtagShift,
};

const SdiAccessTable kProbeSdiAccess{
    PifSdiZorvanEnable,     PifSdiSetSyncFlags,  PifSdiReadSdiReg,       PifSdiWriteSdiReg,
    PifSdiReadCpuReg,       PifSdiWriteCpuReg,   PifSdiCpuResetControl,  PifSdiCpuHaltControl,
    PifSdiCpuFreezeControl, PifSdiCpuStepControl, PifSdiReadMem,         PifSdiWriteMem,
    PifSdiClockControl,     PifSdiReadCpuRegs,
};

const SwdAccessTable kProbeSwdAccess{
    PifSwdReadApReg, PifSwdWriteApReg, PifSwdReadMem, PifSwdWriteMem, PifSwdAction,
    PifSwdPostMem,   PifSwdWriteVerdict,
};

const EjtagAccessTable kProbeEjtagAccess{
    PifEjtagCpuHaltControl, PifEjtagCpuStepControl, PifEjtagCpuReset,    PifEjtagSetInts,
    PifEjtagReadJtag,       PifEjtagReadCp0,        PifEjtagWriteCp0,    PifEjtagReadCpuReg,
    PifEjtagReadCpuRegs,    PifEjtagWriteCpuReg,    PifEjtagReadMem,     PifEjtagWriteMem,
};

const XocdAccessTable kProbeXocdAccess{
    PifXocdCpuHaltControl,  PifXocdCpuSingleStep,  PifXocdCpuReset,       PifXocdReadJtag,
    PifXocdReadGeneralRegs, PifXocdReadWindowRegs, PifXocdWriteGeneralReg, PifXocdReadSpecialRegs,
    PifXocdWriteSpecialReg, PifXocdReadMem,        PifXocdWriteMem,       PifQcaCtlSpi,
    PifQcaReadSpi,          PifQcaWriteSpi,
};

JtagAccessTable JtagAccess = kDefaultJtagAccess;
SdiAccessTable SdiAccess = kDefaultSdiAccess;
SwdAccessTable SwdAccess = kDefaultSwdAccess;
EjtagAccessTable EjtagAccess = kDefaultEjtagAccess;
XocdAccessTable XocdAccess = kDefaultXocdAccess;

namespace {
// A value operation of a table answers a value whatever happened (a failed or short reply,
// a scan of the direct path that failed, a register a module answered as not read): the
// probe calls it made say whether it read. *Value is set only when it did.
template <typename Operation, typename... Args>
bool ReadValueChecked(Operation Read, uint32_t* Value, Args... Arguments) {
  if (!Read) return false;
  const ProbeCallWatch Watch;
  const uint32_t V = Read(Arguments...);
  if (Watch.ReadFailed()) return false;
  *Value = V;
  return true;
}
}  // namespace

bool SdiReadSdiRegChecked(int32_t Reg, uint32_t* Value) {
  return ReadValueChecked(SdiAccess.SdiReadSdiReg, Value, Reg);
}
bool EjtagReadJtagChecked(uint32_t Reg, uint32_t* Value) {
  return ReadValueChecked(EjtagAccess.EjtagReadJtag, Value, Reg);
}
bool EjtagReadCp0Checked(uint8_t Reg, uint8_t Select, uint32_t* Value) {
  return ReadValueChecked(EjtagAccess.EjtagReadCp0, Value, Reg, Select);
}
bool XocdReadJtagChecked(uint32_t Reg, uint32_t* Value) {
  return ReadValueChecked(XocdAccess.XocdReadJtag, Value, Reg);
}

void RestoreDefaultAccessTables() {
  JtagAccess = kDefaultJtagAccess;
  SdiAccess = kDefaultSdiAccess;
  SwdAccess = kDefaultSwdAccess;
  EjtagAccess = kDefaultEjtagAccess;
  XocdAccess = kDefaultXocdAccess;
}

bool SwdReadWord(uint32_t Address, uint32_t* Value) {
  uint8_t b[4];
  // A reply cut short fills part of the buffer: only the read's verdict says it was read.
  if (SwdAccess.SwdReadMem(Address, b, 4) != 0) return false;
  *Value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

namespace {
struct LeWord {
  explicit LeWord(uint32_t Value)
      : Bytes{uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)} {}
  uint8_t Bytes[4];
};
}  // namespace

uint32_t SwdWriteWord(uint32_t Address, uint32_t Value) {
  return SwdAccess.SwdWriteMem(Address, LeWord(Value).Bytes, 4);
}

uint32_t SwdPostWord(uint32_t Address, uint32_t Value) {
  return SwdAccess.SwdPostMem(Address, LeWord(Value).Bytes, 4);
}

namespace {
// A link already known not to answer has been said to (once per operation, by the operation
// or the poll): a register read or write that fails on it adds no line of its own.
bool LinkAnswers() { return ProbeLinkOk.load() != 0 && !ProbeLost.load(); }
}  // namespace

bool ReadRegister(AccessReadMem Read, uint32_t Address, uint32_t Bytes, uint32_t* Value) {
  if (Bytes == 0 || Bytes > 4) return false;
  uint8_t b[4] = {};
  const bool answered = LinkAnswers();
  const uint32_t status = Read(Address, b, Bytes);
  if (status != 0) {
    if (answered)
      ZvPrint("Error: Cannot read the register at %X (0x%X=%s); it is not written.\n", Address, status,
              SysErrorText(status));
    return false;
  }
  uint32_t value = 0;
  for (uint32_t i = 0; i < Bytes; ++i) value |= uint32_t(b[i]) << (8 * i);
  *Value = value;
  return true;
}

bool ModifyRegister(AccessReadMem Read, AccessWriteMem Write, uint32_t Address, uint32_t Bytes, uint32_t Clear,
                    uint32_t Set) {
  uint32_t value = 0;
  if (!ReadRegister(Read, Address, Bytes, &value)) return false;
  value = (value & ~Clear) | Set;
  uint8_t b[4];
  for (uint32_t i = 0; i < Bytes; ++i) b[i] = uint8_t(value >> (8 * i));
  const bool answered = LinkAnswers();
  const uint32_t status = Write(Address, b, Bytes);
  if (status != 0) {
    if (answered) ZvPrint("Error: Cannot write the register at %X (0x%X=%s).\n", Address, status, SysErrorText(status));
    return false;
  }
  return true;
}
