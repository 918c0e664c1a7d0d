#pragma once
// The probe packet protocol: the packet that travels as one USB bulk transfer, the
// ring of fixed slots that holds packets in each direction, the command codes with the
// payload each carries, the probe's event ids, and the firmware-update mails the
// library builds itself. Shared by the library and by the virtual probe.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------------
// Packet

constexpr uint32_t kPvMaxPayload = 1028;                // a prefix word and 1024 data bytes
constexpr uint32_t kPvPacketHeader = 4;                 // Command, Sequence, PayloadLength
constexpr uint32_t kPvMaxTransfer = kPvPacketHeader + kPvMaxPayload;  // 1032
constexpr uint32_t kPvMaxChunk = 1024;                  // data bytes of one memory chunk

// One request or reply (4 + PayloadLength bytes on the wire). The payload begins with
// an optional 4-byte prefix word (an address, a count or a small argument), then data.
struct PvPacket {
  uint8_t Command;         // PvCommand
  uint8_t Sequence;        // request number; a reply carries its request's number
  uint16_t PayloadLength;  // payload bytes, prefix word included
  uint8_t Payload[kPvMaxPayload];
};
static_assert(sizeof(PvPacket) == kPvMaxTransfer && offsetof(PvPacket, Payload) == 4);

// ---------------------------------------------------------------------------------
// Rings

constexpr uint32_t kPvRingSlots = 8;
constexpr uint32_t kPvSlotSize = 1036;
constexpr uint32_t kPvSlotFailed = 0xFFFFFFFFu;  // receive slot: the read failed

// One slot: the number of transfer bytes that follow (0 in the receive ring: consumed
// by the library; 0xFFFFFFFF: a read that failed), then the packet.
struct PvRingSlot {
  uint32_t Length;
  PvPacket Packet;
};
static_assert(sizeof(PvRingSlot) == kPvSlotSize);

// One ring per direction per open probe. The producer fills the slot at WriteIndex and
// then advances WriteIndex; the consumer reads the slot at ReadIndex and then advances
// ReadIndex; both modulo 8. Empty when the indexes are equal, full when WriteIndex + 1
// equals ReadIndex (at most 7 packets wait). Single producer, single consumer, no lock:
// each index word is written by one side only, with release order after the slot's
// bytes, and read by the other side with acquire order (PvRingLoad / PvRingStore).
// The rings may lie in memory shared between processes (the kernel-driver form).
struct PvRing {
  uint32_t WriteIndex;
  uint32_t ReadIndex;
  PvRingSlot Slots[kPvRingSlots];
};
static_assert(sizeof(PvRing) == 8 + 8 * 1036 && offsetof(PvRing, Slots) == 8);

inline uint32_t PvRingLoad(const uint32_t& Word) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(Word)).load(std::memory_order_acquire);
}
inline void PvRingStore(uint32_t& Word, uint32_t Value) {
  std::atomic_ref<uint32_t>(Word).store(Value, std::memory_order_release);
}
inline uint32_t PvRingNext(uint32_t Index) { return (Index + 1) & (kPvRingSlots - 1); }
inline bool PvRingEmpty(const PvRing& Ring) {
  return (PvRingLoad(Ring.WriteIndex) & 7) == (PvRingLoad(Ring.ReadIndex) & 7);
}
inline bool PvRingFull(const PvRing& Ring) {
  return PvRingNext(PvRingLoad(Ring.WriteIndex)) == (PvRingLoad(Ring.ReadIndex) & 7);
}
// Producer: the slot to fill (null when full); after filling, PvRingPush.
inline PvRingSlot* PvRingProduceSlot(PvRing& Ring) {
  if (PvRingFull(Ring)) return nullptr;
  return &Ring.Slots[PvRingLoad(Ring.WriteIndex) & 7];
}
inline void PvRingPush(PvRing& Ring) {
  PvRingStore(Ring.WriteIndex, PvRingNext(PvRingLoad(Ring.WriteIndex)));
}
// Consumer: the slot to read (null when empty); after reading, PvRingPop.
inline PvRingSlot* PvRingConsumeSlot(PvRing& Ring) {
  if (PvRingEmpty(Ring)) return nullptr;
  return &Ring.Slots[PvRingLoad(Ring.ReadIndex) & 7];
}
inline void PvRingPop(PvRing& Ring) {
  PvRingStore(Ring.ReadIndex, PvRingNext(PvRingLoad(Ring.ReadIndex)));
}
// The slot's Length word, read and written with the same ordering as the indexes.
inline uint32_t PvSlotLength(const PvRingSlot& Slot) { return PvRingLoad(Slot.Length); }
inline void PvSetSlotLength(PvRingSlot& Slot, uint32_t Length) { PvRingStore(Slot.Length, Length); }

// ---------------------------------------------------------------------------------
// Command codes
//
// Payload notation: "prefix X" is the 4-byte little-endian word at payload offset 0;
// "data" follows it (or starts at offset 0 when there is no prefix). Byte arguments
// are widened to 32 bits with zeros. A reply's payload is copied to the caller as it
// comes (the library takes at most the bytes it asked for). "ack" means the library
// waits for a reply of the same command and sequence and ignores its payload (the
// virtual probe answers with an empty payload).
//
// Chunked memory reads (R): prefix Address, data uint32 Count (1..1024); the reply
// carries the Count bytes read. Chunked memory writes (W): prefix Address, data the
// 1..1024 bytes; reply ack. A read of 2500 bytes is three requests of 1024, 1024, 452.
enum PvCommand : uint8_t {
  kPvCmdVersion = 1,    // no payload; reply uint32 ProtocolVersion, uint32 Serial
  kPvCmdGetConfig = 2,  // data uint32 Id; reply the whole configuration block
  kPvCmdSetConfig = 3,  // data the whole block (Id first); reply ack
  kPvCmdEvent = 4,      // probe to host only: uint32 event id, then the event's data
  kPvCmdClose = 5,      // data uint32 close value; no reply
  kPvCmdLed = 6,        // prefix Mode (0 normal, 1 fast flashing); reply ack
  kPvCmdMail = 7,       // data one firmware-update mail; reply the confirm mail
  kPvCmdLoopback = 8,   // data any bytes; reply the same bytes
  kPvCmdJtagReset = 9,         // no payload; reply uint32 JTAG id
  kPvCmdJtagSetPin = 10,       // prefix Pin; data 1 byte Level; ack
  kPvCmdJtagGetPin = 11,       // prefix Pin; reply 1 byte Level
  kPvCmdJtagGotoState = 12,    // prefix State; ack
  kPvCmdJtagShift = 13,        // prefix Bits; data ceil(Bits/8) bytes out; reply as many in
  kPvCmdSdiReset = 14,         // prefix 0; ack
  kPvCmdSdiZorvanEnable = 15,  // prefix 0; ack
  kPvCmdSdiReadSdiReg = 16,    // data PvRegList {Count, Count x {Reg, Value}}; reply the list
  kPvCmdSdiWriteSdiReg = 17,   // data {1, Reg, Value}; ack
  kPvCmdSdiCpuResetControl = 18,   // prefix A | B << 16; ack
  kPvCmdSdiCpuHaltControl = 19,    // prefix Halt; ack
  kPvCmdSdiCpuFreezeControl = 20,  // prefix On; ack
  kPvCmdSdiCpuStepControl = 21,    // prefix Mode; ack
  kPvCmdSdiReadCpuReg = 22,    // as 16, CPU registers
  kPvCmdSdiWriteCpuReg = 23,   // as 17, CPU registers
  kPvCmdSdiReadMem = 24,       // R
  kPvCmdSdiWriteMem = 25,      // W
  kPvCmdOciReset = 26,         // prefix 0; ack
  kPvCmdOciReadId = 27,        // prefix Param; reply uint32 Id
  kPvCmdOciStatus = 28,        // no payload; reply uint32 Status
  kPvCmdOciGetPC = 29,         // no payload; reply uint16 Pc
  kPvCmdOciSetPC = 30,         // prefix Bank << 16 | Pc; ack
  kPvCmdOciCpuReset = 31,      // prefix Mode; ack
  kPvCmdOciCpuHaltControl = 32,  // prefix Halt; ack
  kPvCmdOciCpuStep = 33,       // prefix 0; ack
  kPvCmdOciBurstMode = 34,     // prefix On; ack
  kPvCmdOciReadMem = 35,       // R
  kPvCmdOciWriteMem = 36,      // W
  kPvCmdOciWriteTrigger = 37,  // data 6 bytes {Index, 5 trigger bytes}; ack
  kPvCmdSdiHalRegList = 38,    // as 16, second SDI+ channel
  kPvCmdSdiHalReadMem = 39,    // R
  kPvCmdSdiHalWriteMem = 40,   // W
  kPvCmdSdiClockControl = 41,  // data {uint32 Clock, uint8 Value, 0, 0, 0}; reply uint32
  kPvCmdSwdReset = 42,         // prefix 0; ack
  kPvCmdSwdReadApReg = 43,     // data {Reg, Bank, Ap, 0} (bytes); reply uint32 Value
  kPvCmdSwdWriteApReg = 44,    // data {Reg, Bank, Ap, 0, uint32 Value}; ack
  kPvCmdSwdReadMem = 45,       // R
  kPvCmdSwdWriteMem = 46,      // W
  kPvCmdEjtagReset = 47,       // prefix 0; ack
  kPvCmdEjtagCpuHaltControl = 48,  // prefix Halt; ack
  kPvCmdEjtagCpuStepControl = 49,  // prefix On; ack
  kPvCmdEjtagCpuReset = 50,    // prefix Mode; ack
  kPvCmdEjtagSetInts = 51,     // data {A, B, 0, 0} (bytes); ack
  kPvCmdEjtagReadJtag = 52,    // prefix Reg; reply uint32 Value
  kPvCmdEjtagReadCp0 = 53,     // data {Reg, Select, 0, 0} (bytes); reply uint32 Value
  kPvCmdEjtagWriteCp0 = 54,    // data {Reg, Select, 0, 0, uint32 Value}; ack
  kPvCmdEjtagReadCpuReg = 55,  // prefix Reg; reply uint32 Value
  kPvCmdEjtagReadCpuRegs = 56,  // prefix Count; reply Count x uint32
  kPvCmdEjtagWriteCpuReg = 57,  // data {uint32 Reg, uint32 Value}; ack
  kPvCmdEjtagReadMem = 58,     // R
  kPvCmdEjtagWriteMem = 59,    // W
  kPvCmdSwdAction = 60,        // data {uint32 Action, uint32 Value}; reply uint32 Result
  kPvCmdSetBps = 61,           // prefix BitsPerSecond; ack (EJTAG and XOCD)
  kPvCmdPcSampling = 62,       // prefix Param; data uint32 N (bytes, <= 1024); reply <= N bytes
  kPvCmdXocdReset = 63,        // prefix 0; ack
  kPvCmdXocdCpuHaltControl = 64,  // prefix Halt; ack
  kPvCmdXocdCpuSingleStep = 65,   // prefix 0; ack
  kPvCmdXocdCpuReset = 66,     // prefix Mode; ack
  kPvCmdXocdReadJtag = 67,     // prefix Reg; reply uint32 Value
  kPvCmdXocdReadGeneralRegs = 68,  // prefix Count; data Count x uint32 reg numbers; reply Count x uint32
  kPvCmdXocdWriteGeneralReg = 69,  // data {uint32 Reg, uint32 Value}; ack
  kPvCmdXocdReadSpecialRegs = 70,  // as 68
  kPvCmdXocdWriteSpecialReg = 71,  // as 69
  kPvCmdXocdReadMem = 72,      // R
  kPvCmdXocdWriteMem = 73,     // W
  kPvCmdQcaCtlSpi = 74,        // data {uint32 A, B, C}; reply up to the caller's size
  kPvCmdQcaReadSpi = 75,       // R
  kPvCmdQcaWriteSpi = 76,      // W
  kPvCmdXocdReadWindowRegs = 77,  // prefix Count; reply Count x uint32
};
constexpr uint8_t kPvFirstTargetCommand = 9;
constexpr uint8_t kPvLastCommand = 77;

// Payload structs of the byte-shaped requests.
struct PvSwdApRegRequest {
  uint8_t Reg, Bank, Ap, Zero;
  uint32_t Value;  // write only
};
struct PvCp0Request {
  uint8_t Reg, Select, Zero[2];
  uint32_t Value;  // write only
};
struct PvClockControlRequest {
  uint32_t Clock;
  uint8_t Value, Zero[3];
};
static_assert(sizeof(PvSwdApRegRequest) == 8 && sizeof(PvCp0Request) == 8 &&
              sizeof(PvClockControlRequest) == 8);

// SWD actions (command 60) the library itself asks for. The debug port's sticky flags: the
// result is its CTRL/STAT as read; when a sticky flag was set the probe clears them through
// ABORT, so the access port answers again. A memory-access port transfer that ends in a bus
// fault sets STICKYERR, and until it is cleared every access-port access is answered FAULT:
// a write's reply carries no status, so this is how a write that faulted is learnt of.
constexpr uint32_t kPvSwdActionStickyFlags = 4;
constexpr uint32_t kPvSwdStickyErr = 1u << 5;  // CTRL/STAT STICKYERR

// ---------------------------------------------------------------------------------
// Probe events (command 4): payload uint32 event id, then its data (uint32 words).

enum PvProbeEvent : uint32_t {
  kPvEvNotReady = 1,         // no data
  kPvEvSdiSyncTimeout = 2,   // no data
  kPvEvSdiDmaTimeout = 3,    // no data
  kPvEvSdiDmaRdy = 4,        // no data
  kPvEvSdiRdy = 5,           // no data
  kPvEvAutodetect = 6,       // uint32 Interface, uint32 Clock
  kPvEvAutospeed = 7,        // uint32 Clock
  kPvEvLinkState = 8,        // uint32 State
  kPvEvAccessError = 9,      // uint32 Method, uint32 Address
  kPvEvMonitorLink = 10,     // uint32 LinkKind, then two uint32 words
};

// ---------------------------------------------------------------------------------
// Firmware-update mails carried by command 7

constexpr uint8_t kLorDeviceVersionReq = 0x12;  // {0x12, DeviceNr}
constexpr uint8_t kLorDeviceVersionCfm = 0x13;
constexpr uint8_t kLorDeviceInfoReq = 0x17;     // {0x17, DeviceNr, Mode}; the library asks Mode 4
constexpr uint8_t kLorDeviceInfoCfm = 0x18;
constexpr uint8_t kLorModeReq = 0x50;           // {0x50, DeviceNr, Mode}; the library asks Mode 0
constexpr uint8_t kLorModeCfm = 0x51;
// LOR_DEVICE_VERSION_CFM, as the library reads it (offsets for a version of 0x100 or
// more; an older device has each field one byte earlier): 0 0x13, 1 DeviceNr,
// 4 uint16 LorVersion, 6 uint16 MaxMailSize, 8 uint32 DeviceId, 12 uint32 TargetData,
// 16 Mode, 17 LinkDate[4], 21 Minute, 22 the version text to the end of the mail.
// LOR_DEVICE_INFO_CFM: 0 0x18, 1 DeviceNr, 2 Status, 3 Mode, 4 16 bytes {Adr, Size,
// EraseSectorSize, ProgramBlockSize}, 20 LinkDate[4], 24 Minute, 25 NameLength K,
// 26 LabelLength L, 27 Name (K bytes), then Label (L bytes): the library takes the
// version text from 27 + K. LOR_MODE_CFM: {0x51, DeviceNr, Status}.
