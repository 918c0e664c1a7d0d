#pragma once
// The 88 probe-library operations that the debugger binds by name, in the binding
// table's order: X(PvName, Required). The Velk name is "Velk" followed by the part of
// the Pv name after "Pv". Required matters only for the Velk library.
#include "MirkApi.h"

#define ZV_PROBE_FUNCTIONS(X) \
  X(PvInit, 1) \
  X(PvTerminate, 1) \
  X(PvGetVersions, 1) \
  X(PvSetup, 0) \
  X(PvGetDevices, 0) \
  X(PvOpenDeviceByIndex, 1) \
  X(PvOpenDeviceBySerialNr, 1) \
  X(PvCloseDevice, 1) \
  X(PvCloseDeviceEx, 1) \
  X(PvGetDeviceIndex, 1) \
  X(PvGetDeviceInfo, 1) \
  X(PvGetDevicePortName, 1) \
  X(PvGetConfig, 1) \
  X(PvSetConfig, 1) \
  X(PvLedControl, 1) \
  X(PvLoopback, 1) \
  X(PvJtagReset, 1) \
  X(PvJtagSetPin, 1) \
  X(PvJtagGetPin, 1) \
  X(PvJtagGotoState, 1) \
  X(PvJtagShift, 1) \
  X(PvSdiReset, 1) \
  X(PvSdiZorvanEnable, 1) \
  X(PvSdiReadSdiReg, 1) \
  X(PvSdiReadSdiRegList, 1) \
  X(PvSdiWriteSdiReg, 1) \
  X(PvSdiCpuResetControl, 1) \
  X(PvSdiCpuHaltControl, 1) \
  X(PvSdiCpuFreezeControl, 1) \
  X(PvSdiCpuStepControl, 1) \
  X(PvSdiReadCpuReg, 1) \
  X(PvSdiReadCpuRegList, 1) \
  X(PvSdiWriteCpuReg, 1) \
  X(PvSdiReadMem, 1) \
  X(PvSdiWriteMem, 1) \
  X(PvSdiHalRegList, 1) \
  X(PvSdiHalReadMem, 1) \
  X(PvSdiHalWriteMem, 1) \
  X(PvSdiClockControl, 1) \
  X(PvOciReset, 1) \
  X(PvOciReadId, 1) \
  X(PvOciStatus, 1) \
  X(PvOciGetPC, 1) \
  X(PvOciSetPC, 1) \
  X(PvOciCpuReset, 1) \
  X(PvOciCpuHaltControl, 1) \
  X(PvOciCpuStep, 1) \
  X(PvOciBurstMode, 1) \
  X(PvOciReadMem, 1) \
  X(PvOciWriteMem, 1) \
  X(PvOciWriteTrigger, 1) \
  X(PvSwdReset, 1) \
  X(PvSwdReadApReg, 1) \
  X(PvSwdWriteApReg, 1) \
  X(PvSwdReadMem, 1) \
  X(PvSwdWriteMem, 1) \
  X(PvSwdAction, 1) \
  X(PvEjtagReset, 1) \
  X(PvEjtagCpuHaltControl, 1) \
  X(PvEjtagCpuStepControl, 1) \
  X(PvEjtagCpuReset, 1) \
  X(PvEjtagSetInts, 1) \
  X(PvEjtagReadJtag, 1) \
  X(PvEjtagReadCp0, 1) \
  X(PvEjtagWriteCp0, 1) \
  X(PvEjtagReadCpuReg, 1) \
  X(PvEjtagReadCpuRegs, 1) \
  X(PvEjtagWriteCpuReg, 1) \
  X(PvEjtagReadMem, 1) \
  X(PvEjtagWriteMem, 1) \
  X(PvEjtagSetBps, 1) \
  X(PvPcSampling, 1) \
  X(PvXocdReset, 1) \
  X(PvXocdCpuHaltControl, 1) \
  X(PvXocdCpuSingleStep, 1) \
  X(PvXocdCpuReset, 1) \
  X(PvXocdReadJtag, 1) \
  X(PvXocdReadGeneralRegs, 1) \
  X(PvXocdReadWindowRegs, 1) \
  X(PvXocdWriteGeneralReg, 1) \
  X(PvXocdReadSpecialRegs, 1) \
  X(PvXocdWriteSpecialReg, 1) \
  X(PvXocdReadMem, 1) \
  X(PvXocdWriteMem, 1) \
  X(PvXocdSetBps, 1) \
  X(PvQcaCtlSpi, 0) \
  X(PvQcaReadSpi, 0) \
  X(PvQcaWriteSpi, 0)

// One variable per operation, null while unbound. Same names as the exports.
struct PvFunctionTable {
#define ZV_PROBE_FUNCTION_MEMBER(Name, Required) decltype(&::Name) Name;
  ZV_PROBE_FUNCTIONS(ZV_PROBE_FUNCTION_MEMBER)
#undef ZV_PROBE_FUNCTION_MEMBER
};

// The bound operations (all null while no library is bound).
extern PvFunctionTable Pv;
constexpr int kProbeFunctionCount = 88;
