// The target-access operations: one export per probe operation, each one or more
// request/reply exchanges with a fixed command code.
#include <algorithm>
#include <cstring>

#include "PvCore.h"

using namespace pv;

namespace {

// A request with only a prefix word whose reply is dropped.
uint32_t Control(uint8_t Command, uint32_t Prefix) { return SendAndDrop(Command, &Prefix, nullptr, 0); }

// One exchange of a fixed-size request whose reply goes into Out: Size bytes, no fewer. A
// reply shorter than that answers only part of the request (the rest of Out would keep what
// the caller or the library put there, taken for the probe's answer): the request fails
// with kPvLinkFailed, as a memory chunk answered with no data does. A longer one is cut.
uint32_t Ask(uint8_t Command, const uint32_t* Prefix, const void* Data, uint32_t Length, void* Out,
             uint32_t Size) {
  uint32_t got = Size;
  const uint32_t st = Exchange(Command, Prefix, Length, Data, Out ? &got : nullptr, Out);
  if (st == kPvOk && Out && got < Size) return kPvLinkFailed;
  return st;
}

// After an SWD transfer the target did not finish: the debug port's sticky flags, read
// and cleared by the probe (so that the access port answers again). Fault when STICKYERR
// was set: the transfer ended in a bus fault; 0 when it was not; the exchange's status
// when that failed.
uint32_t SwdStickyError(uint32_t Fault) {
  const uint32_t data[2] = {kPvSwdActionStickyFlags, 0};
  uint32_t flags = 0;
  const uint32_t st = Ask(kPvCmdSwdAction, nullptr, data, sizeof data, &flags, 4);
  if (st) return st;
  return (flags & kPvSwdStickyErr) ? Fault : kPvOk;
}

// How a debug interface tells that a transfer ended in a bus fault of the target.
enum class FaultReport {
  None,         // it does not: an empty answer is a link failure
  StickyError,  // SWD: the debug port's sticky error, read and cleared (SwdStickyError)
  AccessEvent,  // EJTAG: the probe's access-error event before the reply
  DmaEvent,     // SDI+: the probe's DMA time-out event before the reply
};

// The count of the events by which an interface reports a failed transfer (null: none).
std::atomic<uint32_t>* FaultEvents(FaultReport Report) {
  if (Report == FaultReport::AccessEvent) return &Lib().AccessErrors;
  if (Report == FaultReport::DmaEvent) return &Lib().DmaTimeouts;
  return nullptr;
}

// Chunked read: chunks of at most 1024 bytes, each under the lock on its own, the
// address advanced by the bytes actually received. A chunk answered with no data ends
// the read: with kPvReadFault when the interface reports a bus fault there, else with
// kPvLinkFailed.
uint32_t ReadChunked(uint8_t Command, uint32_t Address, void* Buffer, uint32_t Length,
                     FaultReport Report = FaultReport::None) {
  auto* at = static_cast<uint8_t*>(Buffer);
  if (Length && !at) return kPvBadParameter;
  while (Length) {
    const uint32_t chunk = std::min(Length, kPvMaxChunk);
    uint32_t got = chunk;
    std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
    std::atomic<uint32_t>* events = FaultEvents(Report);
    const uint32_t errors = events ? events->load() : 0;
    uint32_t st = Exchange(Command, &Address, 4, &chunk, &got, at);
    if (st) return st;
    if (got == 0) {
      // A chunk answered with no data would never finish the read.
      uint32_t fault = kPvOk;
      if (Report == FaultReport::StickyError) fault = SwdStickyError(kPvReadFault);
      if (events && events->load() != errors) fault = kPvReadFault;
      return fault ? fault : kPvLinkFailed;
    }
    Address += got;
    at += got;
    Length -= got;
  }
  return kPvOk;
}

uint32_t WriteChunked(uint8_t Command, uint32_t Address, const void* Data, uint32_t Length) {
  auto* at = static_cast<const uint8_t*>(Data);
  if (Length && !at) return kPvBadParameter;
  while (Length) {
    const uint32_t chunk = std::min(Length, kPvMaxChunk);
    uint32_t st = SendAndDrop(Command, &Address, at, chunk);
    if (st) return st;
    Address += chunk;
    at += chunk;
    Length -= chunk;
  }
  return kPvOk;
}

// Chunked write over an interface whose probe reports a failed transfer by an event before
// the reply: a chunk during which one arrived ends the write with kPvWriteFault (the bytes
// before the failed access are written).
uint32_t WriteReported(uint8_t Command, uint32_t Address, const void* Data, uint32_t Length,
                       std::atomic<uint32_t>& Events) {
  auto* at = static_cast<const uint8_t*>(Data);
  if (Length && !at) return kPvBadParameter;
  while (Length) {
    const uint32_t chunk = std::min(Length, kPvMaxChunk);
    std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
    const uint32_t before = Events.load();
    const uint32_t st = SendAndDrop(Command, &Address, at, chunk);
    if (st) return st;
    if (Events.load() != before) return kPvWriteFault;
    Address += chunk;
    at += chunk;
    Length -= chunk;
  }
  return kPvOk;
}

// The one-pair register list read: Value is written even on failure (the status says
// whether it is the register's).
uint32_t ReadRegPair(uint8_t Command, int32_t Reg, uint32_t* Value) {
  uint32_t list[3] = {1, static_cast<uint32_t>(Reg), 0xDEADBEEF};
  uint32_t st = Ask(Command, nullptr, list, sizeof list, list, sizeof list);
  if (Value) *Value = list[2];
  return st;
}

uint32_t ReadRegList(uint8_t Command, PvRegList* List) {
  if (!List) return kPvBadParameter;
  const uint32_t count = List->Count;
  if (count > (kPvMaxPayload - 4) / 8) return kPvBadParameter;
  return Ask(Command, &List->Count, List->Pairs, count * 8, List, 4 + count * 8);
}

uint32_t WriteRegPair(uint8_t Command, int32_t Reg, uint32_t Value) {
  const uint32_t list[3] = {1, static_cast<uint32_t>(Reg), Value};
  return SendAndDrop(Command, nullptr, list, sizeof list);
}

uint32_t WriteTwoWords(uint8_t Command, uint32_t A, uint32_t B) {
  const uint32_t data[2] = {A, B};
  return SendAndDrop(Command, nullptr, data, sizeof data);
}

uint32_t ReadWord(uint8_t Command, uint32_t Prefix, uint32_t* Value) {
  return Ask(Command, &Prefix, nullptr, 0, Value, 4);
}

uint32_t ReadWords(uint8_t Command, uint32_t Count, uint32_t* Values) {
  if (Count > kPvMaxPayload / 4) return kPvBadParameter;
  return Ask(Command, &Count, nullptr, 0, Values, Count * 4);
}

uint32_t ReadRegsByNumber(uint8_t Command, uint32_t* Values, const uint32_t* Regs, uint32_t Count) {
  if (Count > (kPvMaxPayload - 4) / 4 || (Count && !Regs)) return kPvBadParameter;
  return Ask(Command, &Count, Regs, Count * 4, Values, Count * 4);
}

}  // namespace

// The chunked read and write of one debug interface.
#define PV_MEMORY_PAIR(Read, Write, ReadCommand, WriteCommand)                     \
  PV_API uint32_t Read(uint32_t Address, void* Buffer, uint32_t Length) {           \
    return ReadChunked(ReadCommand, Address, Buffer, Length);                       \
  }                                                                                 \
  PV_API uint32_t Write(uint32_t Address, const void* Data, uint32_t Length) {      \
    return WriteChunked(WriteCommand, Address, Data, Length);                       \
  }

// SDI+: the probe reports a DMA transfer that the target's bus did not finish (nothing
// answers there) as a DMA time-out (event 3) before the reply: a write chunk during which one
// arrived ends the write with kPvWriteFault, a read chunk answered with no data the read with
// kPvReadFault.
PV_API uint32_t PvSdiReadMem(uint32_t Address, void* Buffer, uint32_t Length) {
  return ReadChunked(kPvCmdSdiReadMem, Address, Buffer, Length, FaultReport::DmaEvent);
}
PV_API uint32_t PvSdiWriteMem(uint32_t Address, const void* Data, uint32_t Length) {
  return WriteReported(kPvCmdSdiWriteMem, Address, Data, Length, Lib().DmaTimeouts);
}
PV_MEMORY_PAIR(PvSdiHalReadMem, PvSdiHalWriteMem, kPvCmdSdiHalReadMem, kPvCmdSdiHalWriteMem)
PV_MEMORY_PAIR(PvOciReadMem, PvOciWriteMem, kPvCmdOciReadMem, kPvCmdOciWriteMem)
PV_MEMORY_PAIR(PvXocdReadMem, PvXocdWriteMem, kPvCmdXocdReadMem, kPvCmdXocdWriteMem)
PV_MEMORY_PAIR(PvQcaReadSpi, PvQcaWriteSpi, kPvCmdQcaReadSpi, kPvCmdQcaWriteSpi)

// JTAG
PV_API uint32_t PvJtagReset(uint32_t* Id) { return Ask(kPvCmdJtagReset, nullptr, nullptr, 0, Id, 4); }
PV_API uint32_t PvJtagSetPin(uint8_t Pin, uint8_t Level) {
  const uint32_t prefix = Pin;
  return SendAndDrop(kPvCmdJtagSetPin, &prefix, &Level, 1);
}
PV_API uint32_t PvJtagGetPin(uint8_t Pin, uint8_t* Level) {
  const uint32_t prefix = Pin;
  return Ask(kPvCmdJtagGetPin, &prefix, nullptr, 0, Level, 1);
}
PV_API uint32_t PvJtagGotoState(uint8_t State) { return Control(kPvCmdJtagGotoState, State); }
PV_API uint32_t PvJtagShift(uint8_t Bits, const void* Out, void* In) {
  const uint32_t prefix = Bits;
  const uint32_t bytes = (Bits + 7u) / 8u;
  return Ask(kPvCmdJtagShift, &prefix, Out, bytes, In, bytes);
}

// SDI+
PV_API uint32_t PvSdiReset(void) { return Control(kPvCmdSdiReset, 0); }
PV_API uint32_t PvSdiZorvanEnable(void) { return Control(kPvCmdSdiZorvanEnable, 0); }
PV_API uint32_t PvSdiReadSdiReg(int32_t Reg, uint32_t* Value) {
  return ReadRegPair(kPvCmdSdiReadSdiReg, Reg, Value);
}
PV_API uint32_t PvSdiReadSdiRegList(PvRegList* List) { return ReadRegList(kPvCmdSdiReadSdiReg, List); }
PV_API uint32_t PvSdiWriteSdiReg(int32_t Reg, uint32_t Value) {
  return WriteRegPair(kPvCmdSdiWriteSdiReg, Reg, Value);
}
PV_API uint32_t PvSdiCpuResetControl(uint8_t A, uint8_t B) {
  return Control(kPvCmdSdiCpuResetControl, A + B * 65536u);
}
PV_API uint32_t PvSdiCpuHaltControl(uint8_t Halt) { return Control(kPvCmdSdiCpuHaltControl, Halt); }
PV_API uint32_t PvSdiCpuFreezeControl(uint8_t On) { return Control(kPvCmdSdiCpuFreezeControl, On); }
PV_API uint32_t PvSdiCpuStepControl(uint8_t Mode) { return Control(kPvCmdSdiCpuStepControl, Mode); }
PV_API uint32_t PvSdiReadCpuReg(int32_t Reg, uint32_t* Value) {
  return ReadRegPair(kPvCmdSdiReadCpuReg, Reg, Value);
}
PV_API uint32_t PvSdiReadCpuRegList(PvRegList* List) { return ReadRegList(kPvCmdSdiReadCpuReg, List); }
PV_API uint32_t PvSdiWriteCpuReg(int32_t Reg, uint32_t Value) {
  return WriteRegPair(kPvCmdSdiWriteCpuReg, Reg, Value);
}
PV_API uint32_t PvSdiHalRegList(PvRegList* List) { return ReadRegList(kPvCmdSdiHalRegList, List); }
PV_API uint32_t PvSdiClockControl(uint32_t* Result, uint8_t Value) {
  if (!Result) return kPvBadParameter;
  PvClockControlRequest request{*Result, Value, {0, 0, 0}};
  return Ask(kPvCmdSdiClockControl, nullptr, &request, sizeof request, Result, 4);
}

// OCI
PV_API uint32_t PvOciReset(void) { return Control(kPvCmdOciReset, 0); }
PV_API uint32_t PvOciReadId(uint32_t Param, uint32_t* Id) { return ReadWord(kPvCmdOciReadId, Param, Id); }
PV_API uint32_t PvOciStatus(uint32_t* Status) { return Ask(kPvCmdOciStatus, nullptr, nullptr, 0, Status, 4); }
PV_API uint32_t PvOciGetPC(uint16_t* Pc) { return Ask(kPvCmdOciGetPC, nullptr, nullptr, 0, Pc, 2); }
PV_API uint32_t PvOciSetPC(uint8_t Bank, uint16_t Pc) { return Control(kPvCmdOciSetPC, Bank * 65536u + Pc); }
PV_API uint32_t PvOciCpuReset(uint8_t Mode) { return Control(kPvCmdOciCpuReset, Mode); }
PV_API uint32_t PvOciCpuHaltControl(uint8_t Halt) { return Control(kPvCmdOciCpuHaltControl, Halt); }
PV_API uint32_t PvOciCpuStep(void) { return Control(kPvCmdOciCpuStep, 0); }
PV_API uint32_t PvOciBurstMode(uint8_t On) { return Control(kPvCmdOciBurstMode, On); }
PV_API uint32_t PvOciWriteTrigger(uint8_t Index, const uint8_t* Trigger) {
  if (!Trigger) return kPvBadParameter;
  uint8_t data[6] = {Index};
  memcpy(data + 1, Trigger, 5);
  return SendAndDrop(kPvCmdOciWriteTrigger, nullptr, data, sizeof data);
}

// SWD
PV_API uint32_t PvSwdReadMem(uint32_t Address, void* Buffer, uint32_t Length) {
  return ReadChunked(kPvCmdSwdReadMem, Address, Buffer, Length, FaultReport::StickyError);
}
// A write's reply carries no status: the debug port posts the transfers and keeps a bus
// fault in its sticky error, which leaves every later access-port transfer answered FAULT
// (nothing written, nothing read) until it is cleared. The writer asks for the verdict of
// a batch of writes once, where it needs it (PvSwdAction with kPvSwdActionStickyFlags); a
// read answered with data proves that every write posted before it landed.
PV_API uint32_t PvSwdWriteMem(uint32_t Address, const void* Data, uint32_t Length) {
  return WriteChunked(kPvCmdSwdWriteMem, Address, Data, Length);
}
PV_API uint32_t PvSwdReset(void) { return Control(kPvCmdSwdReset, 0); }
PV_API uint32_t PvSwdReadApReg(uint8_t Ap, uint8_t Bank, uint8_t Reg, uint32_t* Value) {
  const uint8_t data[4] = {Reg, Bank, Ap, 0};
  return Ask(kPvCmdSwdReadApReg, nullptr, data, sizeof data, Value, 4);
}
PV_API uint32_t PvSwdWriteApReg(uint8_t Ap, uint8_t Bank, uint8_t Reg, uint32_t Value) {
  PvSwdApRegRequest request{Reg, Bank, Ap, 0, Value};
  return SendAndDrop(kPvCmdSwdWriteApReg, nullptr, &request, sizeof request);
}
PV_API uint32_t PvSwdAction(uint32_t Action, uint32_t Value, uint32_t* Result) {
  const uint32_t data[2] = {Action, Value};
  return Ask(kPvCmdSwdAction, nullptr, data, sizeof data, Result, 4);
}

// EJTAG. The probe does memory through the core's processor accesses and reports one the
// core could not do as an access error (event 9) before the reply: a chunk during which
// one arrived ends the transfer, a write with kPvWriteFault (the bytes before the failed
// access are written), a read answered with no data with kPvReadFault.
PV_API uint32_t PvEjtagReadMem(uint32_t Address, void* Buffer, uint32_t Length) {
  return ReadChunked(kPvCmdEjtagReadMem, Address, Buffer, Length, FaultReport::AccessEvent);
}
PV_API uint32_t PvEjtagWriteMem(uint32_t Address, const void* Data, uint32_t Length) {
  return WriteReported(kPvCmdEjtagWriteMem, Address, Data, Length, Lib().AccessErrors);
}
PV_API uint32_t PvEjtagReset(void) { return Control(kPvCmdEjtagReset, 0); }
PV_API uint32_t PvEjtagCpuHaltControl(uint8_t Halt) { return Control(kPvCmdEjtagCpuHaltControl, Halt); }
PV_API uint32_t PvEjtagCpuStepControl(uint8_t On) { return Control(kPvCmdEjtagCpuStepControl, On); }
PV_API uint32_t PvEjtagCpuReset(uint32_t Mode) { return Control(kPvCmdEjtagCpuReset, Mode); }
PV_API uint32_t PvEjtagSetInts(uint8_t A, uint8_t B) {
  const uint8_t data[4] = {A, B, 0, 0};
  return SendAndDrop(kPvCmdEjtagSetInts, nullptr, data, sizeof data);
}
PV_API uint32_t PvEjtagReadJtag(uint32_t Reg, uint32_t* Value) {
  return ReadWord(kPvCmdEjtagReadJtag, Reg, Value);
}
PV_API uint32_t PvEjtagReadCp0(uint8_t Reg, uint8_t Select, uint32_t* Value) {
  const uint8_t data[4] = {Reg, Select, 0, 0};
  return Ask(kPvCmdEjtagReadCp0, nullptr, data, sizeof data, Value, 4);
}
PV_API uint32_t PvEjtagWriteCp0(uint8_t Reg, uint8_t Select, uint32_t Value) {
  PvCp0Request request{Reg, Select, {0, 0}, Value};
  return SendAndDrop(kPvCmdEjtagWriteCp0, nullptr, &request, sizeof request);
}
PV_API uint32_t PvEjtagReadCpuReg(uint32_t Reg, uint32_t* Value) {
  return ReadWord(kPvCmdEjtagReadCpuReg, Reg, Value);
}
PV_API uint32_t PvEjtagReadCpuRegs(uint32_t Count, uint32_t* Values) {
  return ReadWords(kPvCmdEjtagReadCpuRegs, Count, Values);
}
PV_API uint32_t PvEjtagWriteCpuReg(uint32_t Reg, uint32_t Value) {
  return WriteTwoWords(kPvCmdEjtagWriteCpuReg, Reg, Value);
}
PV_API uint32_t PvEjtagSetBps(uint32_t BitsPerSecond) { return Control(kPvCmdSetBps, BitsPerSecond); }
// One function under two names.
PV_API uint32_t PvXocdSetBps(uint32_t BitsPerSecond) __attribute__((alias("PvEjtagSetBps")));

// PC sampling: at most 256 samples of 4 bytes; Count becomes the whole samples received.
PV_API uint32_t PvPcSampling(uint32_t Param, uint32_t* Count, uint32_t* Samples) {
  if (!Count) return kPvBadParameter;
  const uint32_t n = std::min<uint32_t>(*Count, kPvMaxChunk / 4) * 4;
  uint32_t got = n;
  uint32_t st = Exchange(kPvCmdPcSampling, &Param, 4, &n, Samples ? &got : nullptr, Samples);
  if (st == kPvOk) *Count = Samples ? got / 4 : 0;
  return st;
}

// XOCD
PV_API uint32_t PvXocdReset(void) { return Control(kPvCmdXocdReset, 0); }
PV_API uint32_t PvXocdCpuHaltControl(uint8_t Halt) { return Control(kPvCmdXocdCpuHaltControl, Halt); }
PV_API uint32_t PvXocdCpuSingleStep(void) { return Control(kPvCmdXocdCpuSingleStep, 0); }
PV_API uint32_t PvXocdCpuReset(uint32_t Mode) { return Control(kPvCmdXocdCpuReset, Mode); }
PV_API uint32_t PvXocdReadJtag(uint32_t Reg, uint32_t* Value) { return ReadWord(kPvCmdXocdReadJtag, Reg, Value); }
PV_API uint32_t PvXocdReadGeneralRegs(uint32_t* Values, const uint32_t* Regs, uint32_t Count) {
  return ReadRegsByNumber(kPvCmdXocdReadGeneralRegs, Values, Regs, Count);
}
PV_API uint32_t PvXocdWriteGeneralReg(uint32_t Reg, uint32_t Value) {
  return WriteTwoWords(kPvCmdXocdWriteGeneralReg, Reg, Value);
}
PV_API uint32_t PvXocdReadSpecialRegs(uint32_t* Values, const uint32_t* Regs, uint32_t Count) {
  return ReadRegsByNumber(kPvCmdXocdReadSpecialRegs, Values, Regs, Count);
}
PV_API uint32_t PvXocdWriteSpecialReg(uint32_t Reg, uint32_t Value) {
  return WriteTwoWords(kPvCmdXocdWriteSpecialReg, Reg, Value);
}
PV_API uint32_t PvXocdReadWindowRegs(uint32_t* Values, uint32_t Count) {
  return ReadWords(kPvCmdXocdReadWindowRegs, Count, Values);
}

// QCA SPI
PV_API uint32_t PvQcaCtlSpi(uint32_t A, uint32_t B, uint32_t C, void* Reply, uint32_t ReplySize) {
  const uint32_t data[3] = {A, B, C};
  return Ask(kPvCmdQcaCtlSpi, nullptr, data, sizeof data, Reply, ReplySize);
}
