#pragma once
// The probe interface library MirkApi.so: the records that cross its interface, the
// event callback, the status codes, and the exported functions (C linkage).
//
// These records pass between separately built programs and libraries (the debugger,
// the probe tool, the firmware updater), so their byte layouts are fixed: little-endian,
// no gaps beyond those listed; the offsets are asserted below.
#include <cstddef>
#include <cstdint>

#define PV_API extern "C" __attribute__((visibility("default")))
// A request that reads (memory, registers, pins, configuration, replies): the data it
// fills is data only when its status says so, and a caller that drops the status gets a
// warning.
#define PV_READ_API extern "C" [[nodiscard]] __attribute__((visibility("default")))

// ---------------------------------------------------------------------------------
// Records

// Filled by PvGetVersions (4 bytes).
struct PvVersions {
  uint16_t LibraryVersion;  // always 0x0202
  uint16_t DriverVersion;   // low 16 bits of the kernel-driver transport's version word
                            // from the last open through it; 0 until then
};

// Filled by PvGetDeviceInfo (32 bytes).
struct PvDeviceInfo {
  uint32_t Serial;      // serial number of the probe, from its version reply
  uint8_t LinkDate[4];  // firmware build date and hour, BCD: year in century, month, day, hour
  uint8_t Minute;       // minute of the build time, BCD
  char Version[23];     // NUL-terminated software version text
};

// One element of the array that PvGetDevices fills (76 bytes).
struct PvDeviceEntry {
  uint32_t Status;    // 0 opened and read; 5 open elsewhere; another status when reading failed
  PvDeviceInfo Info;  // Serial 0xFFFFFFFF, LinkDate, Minute, Version[0] 0 before filling
  char PortName[40];  // port of the probe's serial function, at most 39 characters; "" unknown
};

// Register list of the SDI+ list operations: Count, then Count pairs {Reg, Value}.
struct PvRegPair {
  uint32_t Reg;
  uint32_t Value;
};
struct PvRegList {
  uint32_t Count;
  PvRegPair Pairs[1];  // Count pairs really
};

// Configuration blocks. PvGetConfig sends the Id word and receives the whole block;
// PvSetConfig sends the whole block. All fields are uint32 unless noted.
enum PvConfigId : uint32_t {
  kPvCfgInterface = 1,     // 28 bytes, get and set
  kPvCfgRamBusPort = 2,    // 24 bytes, get and set
  kPvCfgMonitorUart = 3,   // 20 bytes, get and set
  kPvCfgSdiSync = 4,       // 8 bytes, set
  kPvCfgAccessWidth = 5,   // 16 bytes, set
  kPvCfgClockList = 6,     // 84 bytes, get
  kPvCfgSerialNumber = 0x80,  // 8 bytes, set
  kPvCfgAssertion = 0x81,     // 20 bytes, get
  kPvCfgException = 0x82,     // 20 bytes, get
};

// The variable-size block: its first word is the Id.
struct PvConfigBlock {
  uint32_t Id;
  uint32_t Words[20];  // as many as the block's size holds
};

// Block 1: interface, clock, CPU and debug module.
struct PvConfigInterface {
  uint32_t Id;             // 1
  uint32_t JtagInterface;  // 0 auto, 1 5-wire JTAG, 2 1-wire classic, 3 1-wire extended, 4 SWD
  uint32_t Clock;          // interfaces 1 and 4: Hz (0 fastest); 2 and 3: units of 10 Hz
  uint32_t ProbeCpu;       // 1 CR16C, 2 M8051EW, 3 Cortex-M, 4 MIPS M14K, 5 Xtensa
  uint32_t Reserved;       // sent as 0
  uint32_t ProbeModule;    // 1 SDI+, 2 OCI, 3 SWD, 4 EJTAG, 5 XOCD
  uint32_t Flags;          // module options
};
// Block 2: the probe's COM port mapped onto the target's RamBus.
struct PvConfigRamBusPort {
  uint32_t Id;  // 2
  uint32_t Mode;     // 2 mapped, 0 not mapped
  uint32_t Flags;    // bit 1 set while mapped
  uint32_t Address;  // RamBus address of the mapping
  uint32_t Kept[2];
};
// Block 3: the single-wire monitor UART.
struct PvConfigMonitorUart {
  uint32_t Id;  // 3
  uint32_t Baud;
  uint32_t UartMode;  // bits 0-2: 1 on, 2 DTR high, 3 DTR low, 4 RTS high, 5 RTS low, 7 off
  uint32_t Kept[2];
};
// Block 4: SDI+ synchronisation flags.
struct PvConfigSdiSync {
  uint32_t Id;  // 4
  uint32_t SyncFlags;
};
// Block 5: one target memory area with a fixed access width.
struct PvConfigAccessWidth {
  uint32_t Id;     // 5
  uint32_t Width;  // 1 16-bit, 2 32-bit, 3 8-bit
  uint32_t Start;
  uint32_t End;    // inclusive
};
// Block 6: the clocks the probe supports, ending at the first 0 (or after 20).
struct PvConfigClockList {
  uint32_t Id;  // 6
  uint32_t Clocks[20];
};
// Block 0x80: a new serial number for the probe.
struct PvConfigSerialNumber {
  uint32_t Id;  // 0x80
  uint32_t SerialNumber;
};
// Block 0x81: the probe's last assertion.
struct PvAssertRecord {
  uint32_t Id;  // 0x81
  uint16_t Line;
  uint16_t Ticks;
  char File[12];  // not NUL-terminated when all 12 bytes are used; 0 or 0xFF ends the name
};
// Block 0x82: the probe's last exception.
struct PvExceptionRecord {
  uint32_t Id;  // 0x82
  uint32_t Value;
  uint32_t Pc;
  uint32_t Addr;
  uint32_t Status;
};

// ---------------------------------------------------------------------------------
// Events

// The host's callback: Kind, Value and Data as listed below; the result is ignored.
// Kinds 0 and 1 are raised on the library's device-watcher thread, kind 8 on the thread
// that first sees the open probe's connection end (a transport thread, or the host call
// that waits for a reply), the others on the thread of the host call that waits for a
// reply (inside the library's lock): a
// callback only records or posts, it must not wait for another thread that calls the
// library.
typedef int32_t (*PvEventCallback)(uint32_t Kind, int32_t Value, const void* Data);

enum PvEventKind : uint32_t {
  kPvEventArrived = 0,      // Value: device-table index (0-9), 10 when not added
  kPvEventRemoved = 1,      // Value: device-table index, 10 when no entry matched
  kPvEventMessage = 2,      // Data: NUL-terminated message text
  kPvEventInterface = 3,    // Value: detected interface; Data: uint32 clock
  kPvEventClock = 4,        // Value: the new clock
  kPvEventLinkState = 5,    // Value: link state reported by the probe
  kPvEventAccessError = 6,  // Value: access method; Data: uint32 target address
  kPvEventMonitorLink = 7,  // Value: 4 UART, 5 DDR; Data: two uint32, the second the UART rate
  kPvEventLost = 8,         // Value: device-table index; the open probe's connection ended
                            // (raised once per open)
  kPvEventTargetTime = 9,   // Data: PvTargetTime. A virtual probe whose simulated target
                            // keeps real time reports with every reply the host time its
                            // target did not live (VirtualPortWire.h, time notes);
                            // time-outs that judge the target count the host's time less it
  kPvEventLateReply = 10,   // Value: the command code of a request whose reply came
                            // kPvLateReplyMs or more after the request was sent (the
                            // target lived that time meanwhile: a watchdog, a timer); Data:
                            // uint32, the milliseconds it took, counted as the time-outs count
                            // them. Raised once per such reply: one taken in time, and one
                            // that came after its request's time-out (dropped as late)
};

// The time after which a reply counts as late (kPvEventLateReply): no request of the protocol
// takes that long on a probe that answers.
constexpr uint32_t kPvLateReplyMs = 2000;

// What kPvEventTargetTime carries (16 bytes).
struct PvTargetTime {
  uint64_t NotLivedNs;  // host time the target did not live since the probe was opened
  // The time the thread that sent the request had waited for a processor since it started
  // (its run delay, /proc/thread-self/schedstat) when it sent it: what it waits from then on
  // is host time the target will not live either, and comes into NotLivedNs with a later
  // reply.
  uint64_t SenderRunDelayNs;
};

// ---------------------------------------------------------------------------------
// Status codes (Win32 error numbers; other system codes pass through unchanged)

enum PvStatus : uint32_t {
  kPvOk = 0,
  kPvNoProbe = 2,          // table empty, slot empty, path mismatch, no such serial
  kPvBusy = 5,             // a probe is already open here; in an entry: in use elsewhere
  kPvNotOpen = 6,          // no open probe, transport closed, or a failed reply slot
  kPvTxFull = 8,           // the transmit ring is full
  kPvLorNoProbe = 20,      // update transport without an open probe
  kPvWriteFault = 29,      // a memory write ended in a bus fault of the target (the debug
                           // port's sticky error); the bytes before the fault are written
  kPvReadFault = 30,       // a memory read ended in a bus fault of the target
  kPvDuplicateSerial = 85, // two attached probes carry the requested serial number
  kPvBadParameter = 87,    // device index of 10 or more, or a request too large for a packet
  kPvHandedToUpdater = 234,
  kPvLorNoReply = 259,
  kPvOldProtocol = 1153,   // protocol version below 0x101
  kPvAmbiguous = 1417,     // "any" probe asked for while more than one is attached
  kPvDeviceLost = 1167,    // the open probe's connection ended (peer closed or failed);
                           // every request fails so until the probe is opened again
  kPvTimeout = 1460,       // no reply within the time-out
  kPvLinkFailed = 1820,    // the link of the probe just opened failed
};

// ---------------------------------------------------------------------------------
// Firmware-update transport types

// The update program's callback: Event 0 device absent, 1 device present, 2 mails
// waiting; Param is 0.
typedef int32_t (*LorCallback)(int32_t Event, int32_t Param);

// What the library tells the firmware search about a probe.
struct LorDeviceInfo {
  uint32_t DeviceId;
  uint32_t TargetDataAddr;
  uint8_t LinkDate[5];  // BCD year in century, month, day, hour, minute
};

// ---------------------------------------------------------------------------------
// Layout checks

static_assert(sizeof(PvVersions) == 4 && offsetof(PvVersions, DriverVersion) == 2);
static_assert(sizeof(PvDeviceInfo) == 32);
static_assert(offsetof(PvDeviceInfo, LinkDate) == 4 && offsetof(PvDeviceInfo, Minute) == 8 &&
              offsetof(PvDeviceInfo, Version) == 9);
static_assert(sizeof(PvDeviceEntry) == 76);
static_assert(offsetof(PvDeviceEntry, Info) == 4 && offsetof(PvDeviceEntry, PortName) == 36);
static_assert(sizeof(PvRegPair) == 8 && offsetof(PvRegList, Pairs) == 4);
static_assert(sizeof(PvConfigInterface) == 28 && offsetof(PvConfigInterface, Flags) == 24);
static_assert(sizeof(PvConfigRamBusPort) == 24 && offsetof(PvConfigRamBusPort, Address) == 12);
static_assert(sizeof(PvConfigMonitorUart) == 20 && offsetof(PvConfigMonitorUart, UartMode) == 8);
static_assert(sizeof(PvConfigSdiSync) == 8);
static_assert(sizeof(PvConfigAccessWidth) == 16 && offsetof(PvConfigAccessWidth, End) == 12);
static_assert(sizeof(PvConfigClockList) == 84);
static_assert(sizeof(PvConfigSerialNumber) == 8);
static_assert(sizeof(PvAssertRecord) == 20 && offsetof(PvAssertRecord, Ticks) == 6 &&
              offsetof(PvAssertRecord, File) == 8);
static_assert(sizeof(PvExceptionRecord) == 20 && offsetof(PvExceptionRecord, Status) == 16);
static_assert(sizeof(PvConfigBlock) == 84);
static_assert(sizeof(PvTargetTime) == 16);
static_assert(offsetof(LorDeviceInfo, TargetDataAddr) == 4 && offsetof(LorDeviceInfo, LinkDate) == 8);

// ---------------------------------------------------------------------------------
// Exports: library and probes

PV_API uint32_t PvInit(PvEventCallback Callback);
PV_API void PvTerminate(void);
PV_READ_API uint32_t PvGetVersions(PvVersions* Out);
PV_API uint32_t PvSetup(intptr_t Owner, int32_t* Index);
PV_READ_API uint32_t PvGetDevices(PvDeviceEntry* Entries, uint32_t* Count);
PV_API uint32_t PvOpenDeviceByIndex(int32_t Index);
PV_API uint32_t PvOpenDeviceBySerialNr(int32_t Serial);
PV_API uint32_t PvCloseDevice(void);
PV_API uint32_t PvCloseDeviceEx(uint32_t Value);
PV_READ_API uint32_t PvGetDeviceIndex(int32_t* Index);
PV_READ_API uint32_t PvGetDeviceInfo(PvDeviceInfo* Out);
PV_READ_API uint32_t PvGetDevicePortName(char* Out);  // Out: 260 bytes
PV_READ_API uint32_t PvGetConfig(PvConfigBlock* Block, uint32_t* Size);
PV_API uint32_t PvSetConfig(const PvConfigBlock* Block, uint32_t Size);
PV_API uint32_t PvLedControl(int32_t Mode);
PV_READ_API uint32_t PvLoopback(uint32_t Length, void* Data);

// JTAG
PV_READ_API uint32_t PvJtagReset(uint32_t* Id);
PV_API uint32_t PvJtagSetPin(uint8_t Pin, uint8_t Level);
PV_READ_API uint32_t PvJtagGetPin(uint8_t Pin, uint8_t* Level);
PV_API uint32_t PvJtagGotoState(uint8_t State);
PV_READ_API uint32_t PvJtagShift(uint8_t Bits, const void* Out, void* In);

// SDI+
PV_API uint32_t PvSdiReset(void);
PV_API uint32_t PvSdiZorvanEnable(void);
PV_READ_API uint32_t PvSdiReadSdiReg(int32_t Reg, uint32_t* Value);
PV_READ_API uint32_t PvSdiReadSdiRegList(PvRegList* List);
PV_API uint32_t PvSdiWriteSdiReg(int32_t Reg, uint32_t Value);
PV_API uint32_t PvSdiCpuResetControl(uint8_t A, uint8_t B);
PV_API uint32_t PvSdiCpuHaltControl(uint8_t Halt);
PV_API uint32_t PvSdiCpuFreezeControl(uint8_t On);
PV_API uint32_t PvSdiCpuStepControl(uint8_t Mode);
PV_READ_API uint32_t PvSdiReadCpuReg(int32_t Reg, uint32_t* Value);
PV_READ_API uint32_t PvSdiReadCpuRegList(PvRegList* List);
PV_API uint32_t PvSdiWriteCpuReg(int32_t Reg, uint32_t Value);
PV_READ_API uint32_t PvSdiReadMem(uint32_t Address, void* Buffer, uint32_t Length);
PV_API uint32_t PvSdiWriteMem(uint32_t Address, const void* Data, uint32_t Length);
PV_READ_API uint32_t PvSdiHalRegList(PvRegList* List);
PV_READ_API uint32_t PvSdiHalReadMem(uint32_t Address, void* Buffer, uint32_t Length);
PV_API uint32_t PvSdiHalWriteMem(uint32_t Address, const void* Data, uint32_t Length);
PV_READ_API uint32_t PvSdiClockControl(uint32_t* Result, uint8_t Value);

// OCI
PV_API uint32_t PvOciReset(void);
PV_READ_API uint32_t PvOciReadId(uint32_t Param, uint32_t* Id);
PV_READ_API uint32_t PvOciStatus(uint32_t* Status);
PV_READ_API uint32_t PvOciGetPC(uint16_t* Pc);
PV_API uint32_t PvOciSetPC(uint8_t Bank, uint16_t Pc);
PV_API uint32_t PvOciCpuReset(uint8_t Mode);
PV_API uint32_t PvOciCpuHaltControl(uint8_t Halt);
PV_API uint32_t PvOciCpuStep(void);
PV_API uint32_t PvOciBurstMode(uint8_t On);
PV_READ_API uint32_t PvOciReadMem(uint32_t Address, void* Buffer, uint32_t Length);
PV_API uint32_t PvOciWriteMem(uint32_t Address, const void* Data, uint32_t Length);
PV_API uint32_t PvOciWriteTrigger(uint8_t Index, const uint8_t* Trigger);  // Trigger: 5 bytes

// SWD
PV_API uint32_t PvSwdReset(void);
PV_READ_API uint32_t PvSwdReadApReg(uint8_t Ap, uint8_t Bank, uint8_t Reg, uint32_t* Value);
PV_API uint32_t PvSwdWriteApReg(uint8_t Ap, uint8_t Bank, uint8_t Reg, uint32_t Value);
PV_READ_API uint32_t PvSwdReadMem(uint32_t Address, void* Buffer, uint32_t Length);
PV_API uint32_t PvSwdWriteMem(uint32_t Address, const void* Data, uint32_t Length);
PV_READ_API uint32_t PvSwdAction(uint32_t Action, uint32_t Value, uint32_t* Result);

// EJTAG
PV_API uint32_t PvEjtagReset(void);
PV_API uint32_t PvEjtagCpuHaltControl(uint8_t Halt);
PV_API uint32_t PvEjtagCpuStepControl(uint8_t On);
PV_API uint32_t PvEjtagCpuReset(uint32_t Mode);
PV_API uint32_t PvEjtagSetInts(uint8_t A, uint8_t B);
PV_READ_API uint32_t PvEjtagReadJtag(uint32_t Reg, uint32_t* Value);
PV_READ_API uint32_t PvEjtagReadCp0(uint8_t Reg, uint8_t Select, uint32_t* Value);
PV_API uint32_t PvEjtagWriteCp0(uint8_t Reg, uint8_t Select, uint32_t Value);
PV_READ_API uint32_t PvEjtagReadCpuReg(uint32_t Reg, uint32_t* Value);
PV_READ_API uint32_t PvEjtagReadCpuRegs(uint32_t Count, uint32_t* Values);
PV_API uint32_t PvEjtagWriteCpuReg(uint32_t Reg, uint32_t Value);
PV_READ_API uint32_t PvEjtagReadMem(uint32_t Address, void* Buffer, uint32_t Length);
PV_API uint32_t PvEjtagWriteMem(uint32_t Address, const void* Data, uint32_t Length);
PV_API uint32_t PvEjtagSetBps(uint32_t BitsPerSecond);

// PC sampling
PV_READ_API uint32_t PvPcSampling(uint32_t Param, uint32_t* Count, uint32_t* Samples);

// XOCD (PvXocdSetBps is PvEjtagSetBps under a second name)
PV_API uint32_t PvXocdReset(void);
PV_API uint32_t PvXocdCpuHaltControl(uint8_t Halt);
PV_API uint32_t PvXocdCpuSingleStep(void);
PV_API uint32_t PvXocdCpuReset(uint32_t Mode);
PV_READ_API uint32_t PvXocdReadJtag(uint32_t Reg, uint32_t* Value);
PV_READ_API uint32_t PvXocdReadGeneralRegs(uint32_t* Values, const uint32_t* Regs, uint32_t Count);
PV_API uint32_t PvXocdWriteGeneralReg(uint32_t Reg, uint32_t Value);
PV_READ_API uint32_t PvXocdReadSpecialRegs(uint32_t* Values, const uint32_t* Regs, uint32_t Count);
PV_API uint32_t PvXocdWriteSpecialReg(uint32_t Reg, uint32_t Value);
PV_READ_API uint32_t PvXocdReadMem(uint32_t Address, void* Buffer, uint32_t Length);
PV_API uint32_t PvXocdWriteMem(uint32_t Address, const void* Data, uint32_t Length);
PV_READ_API uint32_t PvXocdReadWindowRegs(uint32_t* Values, uint32_t Count);
PV_API uint32_t PvXocdSetBps(uint32_t BitsPerSecond);

// QCA SPI
PV_READ_API uint32_t PvQcaCtlSpi(uint32_t A, uint32_t B, uint32_t C, void* Reply, uint32_t ReplySize);
PV_READ_API uint32_t PvQcaReadSpi(uint32_t Address, void* Buffer, uint32_t Length);
PV_API uint32_t PvQcaWriteSpi(uint32_t Address, const void* Data, uint32_t Length);

// ---------------------------------------------------------------------------------
// Exports: the firmware-update transport

PV_API uint32_t LorSupportedVersion(void);  // 0x440
PV_API uint32_t LorInitialize(LorCallback Callback, const char* DeviceName);
PV_API void LorTerminate(void);
PV_API uint32_t LorWrite(const void* Mail, uint32_t Length);
PV_READ_API uint32_t LorRead(void* Buffer, uint32_t* Length);
