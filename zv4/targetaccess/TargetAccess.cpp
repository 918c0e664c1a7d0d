#include "TargetAccess.h"

#include <cstring>

#include "ProbeBinding.h"
#include "ProbeConfig.h"

namespace {
// A memory read with nobody to answer it: the buffer reads as unreadable, and the status
// says why (no open probe), so that no caller takes the fill for the target's bytes.
uint32_t FillEe(void* Buffer, uint32_t Length) {
  if (Buffer && Length) std::memset(Buffer, 0xEE, Length);
  return kPvNotOpen;
}
uint32_t Nothing() { return 0; }
}  // namespace

// ---- defaults: write nothing, read 0, fill memory buffers with 0xEE (and fail those reads)

const JtagAccessTable kDefaultJtagAccess{
    [](int32_t) {},
    +[]() -> uint32_t { return 0; },
    [](uint8_t, uint8_t) { return Nothing(); },
    [](uint8_t) -> uint8_t { return 0; },
    [](uint8_t) { return Nothing(); },
    [](uint8_t, const void*, void*) { return Nothing(); },
};

const SdiAccessTable kDefaultSdiAccess{
    +[]() { return Nothing(); },
    [](uint8_t) { return false; },
    [](int32_t) { return Nothing(); },
    [](int32_t, uint32_t) { return Nothing(); },
    [](int32_t) { return Nothing(); },
    [](int32_t, uint32_t) { return Nothing(); },
    [](uint8_t, uint8_t) { return Nothing(); },
    [](uint8_t) { return Nothing(); },
    [](uint8_t) { return Nothing(); },
    [](uint8_t) { return Nothing(); },
    [](uint32_t, void* B, uint32_t L) { return FillEe(B, L); },
    [](uint32_t, const void*, uint32_t) { return Nothing(); },
    [](uint32_t* Result, uint8_t) {
      if (Result) *Result = 0;
      return Nothing();
    },
    [](const int32_t*, uint32_t* Values, uint32_t Count) {
      for (uint32_t i = 0; i < Count; ++i) Values[i] = 0;
      return Nothing();
    },
};

const SwdAccessTable kDefaultSwdAccess{
    [](uint8_t, uint32_t, uint32_t) { return Nothing(); },
    [](uint8_t, uint32_t, uint32_t, uint32_t) { return Nothing(); },
    [](uint32_t, void* B, uint32_t L) { return FillEe(B, L); },
    [](uint32_t, const void*, uint32_t) { return Nothing(); },
    [](uint32_t, uint32_t) { return Nothing(); },
};

const EjtagAccessTable kDefaultEjtagAccess{
    [](uint8_t) { return Nothing(); },
    [](uint8_t) { return Nothing(); },
    [](uint32_t) { return Nothing(); },
    [](uint8_t, uint8_t) { return Nothing(); },
    [](uint32_t) { return Nothing(); },
    [](uint8_t, uint8_t) { return Nothing(); },
    [](uint8_t, uint8_t, uint32_t) { return Nothing(); },
    [](uint32_t) { return Nothing(); },
    [](uint32_t Count, uint32_t* Values) {
      if (Values && Count) std::memset(Values, 0, Count * sizeof(uint32_t));
      return Nothing();
    },
    [](uint32_t, uint32_t) { return Nothing(); },
    [](uint32_t, void* B, uint32_t L) { return FillEe(B, L); },
    [](uint32_t, const void*, uint32_t) { return Nothing(); },
};

const XocdAccessTable kDefaultXocdAccess{
    [](uint8_t) { return Nothing(); },
    +[]() { return Nothing(); },
    [](uint32_t) { return Nothing(); },
    [](uint32_t) { return Nothing(); },
    [](uint32_t* V, const uint32_t*, uint32_t C) {
      if (V && C) std::memset(V, 0, C * sizeof(uint32_t));
      return Nothing();
    },
    [](uint32_t* V, uint32_t C) {
      if (V && C) std::memset(V, 0, C * sizeof(uint32_t));
      return Nothing();
    },
    [](uint32_t, uint32_t) { return Nothing(); },
    [](uint32_t* V, const uint32_t*, uint32_t C) {
      if (V && C) std::memset(V, 0, C * sizeof(uint32_t));
      return Nothing();
    },
    [](uint32_t, uint32_t) { return Nothing(); },
    [](uint32_t, void* B, uint32_t L) { return FillEe(B, L); },
    [](uint32_t, const void*, uint32_t) { return Nothing(); },
    [](uint32_t, uint32_t, uint32_t, void* R, uint32_t L) { return FillEe(R, L); },
    [](uint32_t, void* B, uint32_t L) { return FillEe(B, L); },
    [](uint32_t, const void*, uint32_t) { return Nothing(); },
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

void RestoreDefaultAccessTables() {
  JtagAccess = kDefaultJtagAccess;
  SdiAccess = kDefaultSdiAccess;
  SwdAccess = kDefaultSwdAccess;
  EjtagAccess = kDefaultEjtagAccess;
  XocdAccess = kDefaultXocdAccess;
}

uint32_t SwdReadWord(uint32_t Address) {
  uint8_t b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  SwdAccess.SwdReadMem(Address, b, 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t SwdWriteWord(uint32_t Address, uint32_t Value) {
  const uint8_t b[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16),
                        uint8_t(Value >> 24)};
  return SwdAccess.SwdWriteMem(Address, b, 4);
}
