#pragma once
// The access tables of the debug modules: one global table of operations per module,
// filled as a whole by the module's connect routine with the probe wrappers (probe kinds
// 6 and 255), with crash-dump readers, or with defaults that do nothing: value reads answer
// 0, memory buffers are filled with 0xEE, and every operation with a status fails with 6
// (no open probe, counted as a failed probe call: NoProbeLibrary). Callers never test the
// slots.
//
// Operations that talk to the probe return its Win32 status (0 success); a crash dump's
// writer fails too (a dump is never written). The reads of memory and of register blocks
// answer it as a ProbeReadStatus, which no caller can drop without a warning.
#include <cstdint>

#include "TargetTypes.h"

// ---- pin-level JTAG
struct JtagAccessTable {
  void (*JtagConfigure)(int32_t Ignored);  // sends the probe configuration
  uint32_t (*JtagReset)();                 // the JTAG device id
  uint32_t (*JtagSetPin)(uint8_t Pin, uint8_t Level);
  uint8_t (*JtagGetPin)(uint8_t Pin);
  uint32_t (*JtagGotoState)(uint8_t State);
  uint32_t (*JtagShift)(uint8_t Bits, const void* Out, void* In);
};
extern JtagAccessTable JtagAccess;
extern const JtagAccessTable kDefaultJtagAccess;

// ---- SDI+ (debug module 1)
struct SdiAccessTable {
  uint32_t (*SdiEnable)();
  bool (*SdiSetSyncFlags)(uint8_t Flags);  // true when the probe refused the flags
  uint32_t (*SdiReadSdiReg)(int32_t Reg);
  uint32_t (*SdiWriteSdiReg)(int32_t Reg, uint32_t Value);
  uint32_t (*SdiReadCpuReg)(int32_t Reg);
  uint32_t (*SdiWriteCpuReg)(int32_t Reg, uint32_t Value);
  uint32_t (*SdiCpuResetControl)(uint8_t Assert, uint8_t Halt);
  uint32_t (*SdiCpuHaltControl)(uint8_t Halt);
  uint32_t (*SdiCpuFreezeControl)(uint8_t On);
  uint32_t (*SdiCpuStepControl)(uint8_t On);
  ProbeReadStatus (*SdiReadMem)(uint32_t Address, void* Buffer, uint32_t Length);
  uint32_t (*SdiWriteMem)(uint32_t Address, const void* Data, uint32_t Length);
  uint32_t (*SdiClockControl)(uint32_t* Result, uint8_t Value);
  // Count CPU registers at once: Values[i] is register Regs[i] (one request to the probe).
  ProbeReadStatus (*SdiReadCpuRegs)(const int32_t* Regs, uint32_t* Values, uint32_t Count);
};
extern SdiAccessTable SdiAccess;
extern const SdiAccessTable kDefaultSdiAccess;
// The value operations through their tables, with the read's verdict: false (*Value left as
// it was) when the read failed, so that a value is shown or written back only when it was
// read. The operations' own answer is a value whatever happened (what a failed or short
// reply left, the direct path's scans, a crash dump's 0): callers that show a value, decide
// on it or write it back use these.
[[nodiscard]] bool SdiReadSdiRegChecked(int32_t Reg, uint32_t* Value);

// ---- SWD (debug module 5)
struct SwdAccessTable {
  // Register Reg (0-3) of bank Bank (0-15) of access port ApSel: bank 15 register 3 is
  // the IDR, register 2 the BASE register. *Value is set only when the register was read
  // (status 0); a failed or short answer leaves it untouched.
  ProbeReadStatus (*SwdReadApReg)(uint8_t ApSel, uint32_t Bank, uint32_t Reg, uint32_t* Value);
  uint32_t (*SwdWriteApReg)(uint8_t ApSel, uint32_t Bank, uint32_t Reg, uint32_t Value);
  ProbeReadStatus (*SwdReadMem)(uint32_t Address, void* Buffer, uint32_t Length);
  uint32_t (*SwdWriteMem)(uint32_t Address, const void* Data, uint32_t Length);
  uint32_t (*SwdAction)(uint32_t Action, uint32_t Value);  // the result word
  // A write whose answer comes with the verdict of its batch (posted: PifSwdPostMem), and
  // that verdict (PifSwdWriteVerdict: 0 when every write posted since the last verdict
  // landed, kPvWriteFault with the batch's first and last address when the target's bus
  // refused one, or the status of a verdict that could not be asked). SwdWriteMem is a
  // write with its own verdict.
  uint32_t (*SwdPostMem)(uint32_t Address, const void* Data, uint32_t Length);
  uint32_t (*SwdWriteVerdict)(uint32_t* First, uint32_t* Last);
};
extern SwdAccessTable SwdAccess;
extern const SwdAccessTable kDefaultSwdAccess;

// A little-endian word through SwdReadMem with the read's verdict: true with *Value when
// all four bytes were read; false with *Value untouched when any was not (a reply cut short
// mixes read bytes with the fill, so no word's value tells whether it was read). Its write
// (the status, with the write's own verdict), and its posted write (SwdPostMem: the read
// that follows, or the batch's verdict, answers for it).
[[nodiscard]] bool SwdReadWord(uint32_t Address, uint32_t* Value);
uint32_t SwdWriteWord(uint32_t Address, uint32_t Value);
uint32_t SwdPostWord(uint32_t Address, uint32_t Value);

// ---- read-modify-write of a chip register

// A memory operation of an access table (SdiReadMem, EjtagWriteMem ...).
using AccessReadMem = ProbeReadStatus (*)(uint32_t Address, void* Buffer, uint32_t Length);
using AccessWriteMem = uint32_t (*)(uint32_t Address, const void* Data, uint32_t Length);
// The register of Bytes (1, 2 or 4) at Address, little-endian, is read with Read; only when
// that read worked is (value & ~Clear) | Set written with Write: a value made of bytes that
// were never read is never written. A failed read prints "Error: Cannot read the register
// at %X (0x%X=%s); it is not written.", a failed write "Error: Cannot write the register at
// %X (0x%X=%s)."; the set-up that asked stops there. True when both worked. On a link
// already known not to answer (said once, by the operation or the poll) neither line is
// printed.
[[nodiscard]] bool ModifyRegister(AccessReadMem Read, AccessWriteMem Write, uint32_t Address, uint32_t Bytes,
                    uint32_t Clear, uint32_t Set);
// The read alone, for a set-up that writes a register more than once from one read: the
// same line when it fails, and false (*Value untouched).
[[nodiscard]] bool ReadRegister(AccessReadMem Read, uint32_t Address, uint32_t Bytes, uint32_t* Value);

// ---- EJTAG (debug module 6)
struct EjtagAccessTable {
  uint32_t (*EjtagCpuHaltControl)(uint8_t Halt);
  uint32_t (*EjtagCpuStepControl)(uint8_t On);
  uint32_t (*EjtagCpuReset)(uint32_t Mode);
  uint32_t (*EjtagSetInts)(uint8_t Mode, uint8_t Mask);
  uint32_t (*EjtagReadJtag)(uint32_t Reg);
  uint32_t (*EjtagReadCp0)(uint8_t Reg, uint8_t Select);
  uint32_t (*EjtagWriteCp0)(uint8_t Reg, uint8_t Select, uint32_t Value);
  uint32_t (*EjtagReadCpuReg)(uint32_t Reg);
  ProbeReadStatus (*EjtagReadCpuRegs)(uint32_t Count, uint32_t* Values);
  uint32_t (*EjtagWriteCpuReg)(uint32_t Reg, uint32_t Value);
  ProbeReadStatus (*EjtagReadMem)(uint32_t Address, void* Buffer, uint32_t Length);
  uint32_t (*EjtagWriteMem)(uint32_t Address, const void* Data, uint32_t Length);
};
extern EjtagAccessTable EjtagAccess;
extern const EjtagAccessTable kDefaultEjtagAccess;
[[nodiscard]] bool EjtagReadJtagChecked(uint32_t Reg, uint32_t* Value);
[[nodiscard]] bool EjtagReadCp0Checked(uint8_t Reg, uint8_t Select, uint32_t* Value);

// ---- XOCD (debug module 7), with the QCA SPI operations
struct XocdAccessTable {
  uint32_t (*XocdCpuHaltControl)(uint8_t Halt);
  uint32_t (*XocdCpuSingleStep)();
  uint32_t (*XocdCpuReset)(uint32_t Mode);
  uint32_t (*XocdReadJtag)(uint32_t Reg);
  ProbeReadStatus (*XocdReadGeneralRegs)(uint32_t* Values, const uint32_t* Numbers, uint32_t Count);
  ProbeReadStatus (*XocdReadWindowRegs)(uint32_t* Values, uint32_t Count);
  uint32_t (*XocdWriteGeneralReg)(uint32_t Reg, uint32_t Value);
  ProbeReadStatus (*XocdReadSpecialRegs)(uint32_t* Values, const uint32_t* Numbers, uint32_t Count);
  uint32_t (*XocdWriteSpecialReg)(uint32_t Reg, uint32_t Value);
  ProbeReadStatus (*XocdReadMem)(uint32_t Address, void* Buffer, uint32_t Length);
  uint32_t (*XocdWriteMem)(uint32_t Address, const void* Data, uint32_t Length);
  uint32_t (*QcaCtlSpi)(uint32_t Command, uint32_t Arg1, uint32_t Arg2, void* Reply,
                        uint32_t ReplyLength);
  ProbeReadStatus (*QcaReadSpi)(uint32_t Address, void* Buffer, uint32_t Length);
  uint32_t (*QcaWriteSpi)(uint32_t Address, const void* Data, uint32_t Length);
};
extern XocdAccessTable XocdAccess;
extern const XocdAccessTable kDefaultXocdAccess;
[[nodiscard]] bool XocdReadJtagChecked(uint32_t Reg, uint32_t* Value);

// The probe wrappers in table form (what a connect routine puts in with a probe bound).
extern const JtagAccessTable kProbeJtagAccess;
extern const SdiAccessTable kProbeSdiAccess;
extern const SwdAccessTable kProbeSwdAccess;
extern const EjtagAccessTable kProbeEjtagAccess;
extern const XocdAccessTable kProbeXocdAccess;

// Every table back to its defaults (tests, and a fresh process).
void RestoreDefaultAccessTables();
