#pragma once
// The SoC trace of the DA14195 and DA14495: the 8-KB trace RAM copied out of the chip (or
// loaded from a saved "SOC_Trace.bin"), its variable-length packets and the rows the trace
// window and "SOC_Trace.txt" show. Qt-free, apart from nothing: the window is
// Da14xxxTraceWindow.h. GUI thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr uint32_t kTraceCtrlReg = 0x40050000;
constexpr uint32_t kTraceHeadReg = 0x4005000C;
constexpr uint32_t kTraceBufferAddress = 0x40052000;
constexpr uint32_t kTraceBufferSize = 0x2000;
constexpr uint32_t kTraceEntries = kTraceBufferSize / 8;
constexpr uint32_t kTraceFileVersion = 1;
constexpr const char* kTraceBinFile = "SOC_Trace.bin";
constexpr const char* kTraceTextFile = "SOC_Trace.txt";

// TRACE_CTRL_REG bits.
constexpr uint32_t kTraceEnableMask = 0x1F, kTraceEventData = 1u << 6, kTraceDipData = 1u << 7,
                   kTraceFreeze = 1u << 8, kTraceWrapped = 1u << 9;

// TraceFlags (user preferences).
constexpr uint32_t kTraceShowBubbles = 1u << 0, kTraceShowIndex = 1u << 16,
                   kTraceShowRecords = 1u << 17;

// The trace as held in memory, which is also the trace file's layout (little-endian).
struct SocTraceImage {
  uint8_t Magic[4];
  uint32_t Version;
  uint32_t Ctrl;     // TRACE_CTRL_REG as read
  uint32_t Head;     // TRACE_BUFFER_HEAD_REG, in 16-bit units
  uint32_t Clock;    // time-stamp clock in Hz, 0 when time stamps are off
  uint32_t Reserved;
  uint32_t Address;  // of the buffer in the chip
  uint32_t Size;     // of the buffer in bytes
  uint8_t Buffer[kTraceBufferSize];
  // Entry e (0..1023) of the buffer.
  uint64_t Entry(uint32_t e) const;
};
static_assert(sizeof(SocTraceImage) == 8224 && offsetof(SocTraceImage, Buffer) == 32);

enum SocTraceType : uint32_t {
  kPacketBubble = 0, kPacketError = 1, kPacketEvent = 2, kPacketEventData = 3, kPacketArmFlow = 4,
  kPacketDipRead = 5, kPacketDipWrite = 6, kPacketDipReadData = 7, kPacketDipWriteData = 8,
};

struct SocTracePacket {
  uint8_t Offset = 0;   // bit position in the entry, counted from bit 63
  uint8_t Length = 0;   // packet length in bits
  uint32_t Entry = 0;
  uint64_t Raw = 0;
  uint32_t Type = 0;
  uint32_t Master = 0;
  uint32_t ErrorCode = 0;
  uint32_t Value11 = 0;
  uint8_t Flag = 0;
  uint32_t Word = 0;
  uint32_t Data = 0;
  uint32_t AddressA = 0;
  uint32_t AddressB = 0;
  uint32_t DipData = 0;
};

// The packet that starts Offset bits below bit 63 of Raw (Offset 0..63).
SocTracePacket DecodeTracePacket(uint64_t Raw, uint32_t Offset, uint32_t Ctrl);
// Every packet of the recorded entries, in buffer order: from entry 0 up to the write
// position, or, once the buffer has wrapped, the whole buffer from the write position on.
std::vector<SocTracePacket> UnpackTrace(const SocTraceImage& Image);
// The DIP mnemonic of bits 31..20 of a DIP data word; "" when the code has none.
const char* DipMnemonic(uint32_t DipData);

// "SOC_Trace.bin": the image with magic and version set; false (and the message printed)
// when the file cannot be created or written.
bool WriteTraceFile(SocTraceImage& Image, const char* Path);
// Reads a saved trace into Image. A file that cannot be opened, is shorter than its header
// says, has another magic or version, or counts beyond the buffer is refused with its
// message and leaves Image cleared.
bool ReadTraceFile(SocTraceImage& Image, const char* Path);
// Freezes the trace, copies the buffer out of the chip and lets the trace run again;
// Clock is the time-stamp clock to record.
// False when the control word, the write position or a byte of the buffer could not be read
// (nothing is written then when the control word was not read).
bool ReadTraceFromTarget(SocTraceImage& Image, uint32_t Clock);

// One row of the trace window (and one line of "SOC_Trace.txt").
struct SocTraceRow {
  std::string Index, Record, Type, Decoding, Data;
  int32_t Space = 0;  // the location a double click shows; 0: none
  uint32_t Address = 0;
};
// The symbol text at a code address ("" when none).
using TraceSymbolText = std::function<std::string(uint32_t Address)>;
// The rows of the packets as TraceFlags asks for them (bubbles only with their bit).
std::vector<SocTraceRow> TraceRows(const SocTraceImage& Image, const std::vector<SocTracePacket>& Packets,
                                   uint32_t Flags, const TraceSymbolText& Symbol);
// The head of "SOC_Trace.txt" and one row of it.
std::string TraceTextHead(const SocTraceImage& Image);
std::string TraceTextLine(const SocTraceRow& Row);
