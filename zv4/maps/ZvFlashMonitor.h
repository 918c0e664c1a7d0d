#pragma once
// The flash monitor, host side: a small program for the target CPU that the debugger
// writes into target RAM, starts, and drives through a mailbox in target RAM. The host
// writes a command and its arguments into the mailbox; the monitor performs it, sets a
// status and leaves results in the mailbox's data area (firmware/monitor/PROTOCOL.md has
// the protocol as both sides see it). One monitor runs at a time for the whole program.
//
// Everything runs on the GUI thread. Waiting polls target memory with deadlines on the
// tick clock, never back to back: the first status read waits until the command should be
// done (by what the last one of its kind took), later ones follow at a short interval.
#include <cstdint>

#include "ZvMap.h"

// The kind of flash a monitor row serves; also the base of that kind's command codes.
enum FlashKind : uint8_t {
  kFlashKindNone = 0,
  kFlashKindExt = 2,   // external parallel flash
  kFlashKindInt = 11,  // internal flash
  kFlashKindSpi = 20,  // SPI flash
  kFlashKindLmx = 29,  // LMX510x internal flash
};

// The 24-byte identity of the IDENTIFY result (little-endian on the target).
struct FlashIdentity {
  uint16_t Maker;        // JEDEC manufacturer code
  uint16_t Device;
  uint16_t CommandSet;   // CFI primary command set (parallel flash)
  uint16_t EraseOpcode;  // sector-erase command byte of a parallel flash (0x30 or 0x50)
  uint32_t TotalSize;    // 0 when the device did not tell
  uint32_t MinSector;
  uint32_t MaxSector;
  uint8_t X1ClockMHz;
  uint8_t X4ClockMHz;
  uint16_t Reserved;
};
static_assert(sizeof(FlashIdentity) == 24);

// One row of the monitor table. Image is null for rows whose monitor program is not part
// of this build; starting one fails with the "no monitor image" error.
struct MonitorAlgorithm {
  uint32_t Chip;  // chip key; 0 ends the table
  const uint8_t* Image;
  uint32_t ImageSize;
  uint32_t LoadAddress;  // also the vector table of the Cortex-M images
  uint32_t InfoAddress;
  uint8_t Kind;             // FlashKind
  void (*Init)(ZvMap* Map);  // bus and clock set-up before the download; may be null
  uint32_t Caps;            // MapCap* bits the monitor supports
};
// The table, in lookup order, ended by a row with Chip 0.
const MonitorAlgorithm* MonitorAlgorithms();
// Puts an image into the rows of that Chip and Kind (null: the image of this build again,
// or none). A test hands the stand-in image that the virtual probe's monitor model serves
// on the host in place of the monitor program.
void SetMonitorImage(uint32_t Chip, uint8_t Kind, const uint8_t* Image, uint32_t ImageSize);
// The first row with that Chip and Kind, or null.
const MonitorAlgorithm* FindMonitorAlgorithm(uint32_t Chip, uint8_t Kind);

// The 20-byte information block at InfoAddress.
struct MonitorInfo {
  uint32_t Mailbox;   // 0xEEEEEEEE until the running monitor has published its mailbox
  uint32_t Mailbox2;  // 0 or 0xFFFFFFFF: none
  uint32_t MailboxSize;  // header (16) + data area
  uint32_t ClockWord;    // MIPS: where the host writes the EJTAG clock divider; 0 none
  uint32_t Reserved;
};
static_assert(sizeof(MonitorInfo) == 20);
constexpr uint32_t kMonitorUnpublished = 0xEEEEEEEE;

// Mailbox offsets.
constexpr uint32_t kMbAlive = 0, kMbCommand = 4, kMbStatus = 5, kMbError = 7, kMbArg1 = 8,
                   kMbArg2 = 12, kMbData = 16, kMbHeader = 16;

// Command offsets from the row's Kind; 0 and 1 are common.
constexpr uint8_t kMonIdentify = 0, kMonSectorErase = 1, kMonBlockErase = 2, kMonChipErase = 3,
                  kMonRead = 4, kMonWrite = 5, kMonCheck = 6, kMonBoot = 7, kMonWriteLzf = 8;
constexpr uint8_t kMonCmdIdle = 0, kMonCmdConfigure = 1;
// The stop of a monitor whose CPU module takes parked registers (CpuModule.h): the image
// writes its registers into the data area and keeps them in a loop; Status DONE last.
constexpr uint8_t kMonCmdPark = 0xF0;

enum MonitorStatus : uint8_t {
  kMonStatusIdle = 0,
  kMonStatusPending = 1,
  kMonStatusBadCmd = 2,
  kMonStatusTimeout = 3,
  kMonStatusError = 4,
  kMonStatusTrap = 5,
  kMonStatusUnknown = 6,
  kMonStatusDone = 7,
  kMonStatusPartial = 8,
};

// Time-outs in ms.
constexpr uint32_t kMonSectorEraseTimeoutMs = 11000;
constexpr uint32_t kMonChipEraseTimeoutMs = 200000;
constexpr uint32_t kMonCommandTimeoutMs = 2000;
constexpr uint32_t kMonMailboxTimeoutMs = 2000;
constexpr uint32_t kMonAliveTimeoutMs = 2000;

// The monitor state of the program.
struct MonitorState {
  const MonitorAlgorithm* Row;  // null after a failed lookup
  MonitorInfo Info;
  TargetAddress Mailboxes[2];
  int LastMailbox;      // index used last
  bool TwoMailboxes;
  bool Running;
  bool OwiPending;      // an SC144xx clock raise still to be tried
};
extern MonitorState Monitor;

// Chip key and flash kind of an area (0 and kFlashKindNone when it has none); Text gets
// the kind's name for messages ("Internal", "FTFE", "SPI", ...; "" when none).
struct MonitorKey {
  uint32_t Chip;
  uint8_t Kind;
  const char* Text;
};
MonitorKey MonitorKeyOf(const ZvMap* Map);

bool ZvMonStart(ZvMap* Map, uint32_t* WriteChunk);
// Why the monitor stopped or could not start, for the verdict of a load ("the flash
// monitor did not start", "time-out of INT_SECTOR_ERASE", ...); "" while nothing failed
// since the last start or the last ZvMonClearFailure. A command that fails or times out
// prints its ERROR line as before; this is the same reason in a few words.
const char* ZvMonFailure();
void ZvMonClearFailure();
void ZvMonStop();
uint8_t ZvMonExecute(uint8_t Command, int32_t Space, uint32_t Mailbox, bool Wait);
bool ZvMonGetMailbox(TargetAddress* Location);
bool ZvMonIsIdle(int Index);
bool ZvMonWaitIdle();
bool ZvMonIsAlive();
bool ZvMonConfigure(int32_t Space, uint32_t FlashBase, uint8_t Mode, uint8_t Option);
// ExtraLength in: bytes wanted (bounded by Extra's room and the data area); out: copied.
bool ZvMonIdentify(FlashIdentity* Identity, uint8_t* Extra, uint32_t* ExtraLength);
bool ZvMonErase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags);
bool ZvMonEraseSector(int32_t Space, uint32_t Address, uint32_t Size);
bool ZvMonChipErase();
bool ZvMonWrite(int32_t Space, uint32_t Address, const uint8_t* Data, uint32_t Length,
                uint32_t Flags);
bool ZvMonRead(int32_t Space, uint32_t Address, uint8_t* Buffer, uint32_t Length);
bool ZvMonCheck(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc);
bool ZvMonBoot(uint32_t Argument);
// The arguments and data of the command that will follow the wait at the end of a phase
// (the first block of a load's write phase), as the command will send them: the wait for an
// idle monitor puts them into the mailbox as soon as the last command has been taken, while
// it still runs, and that command then sends only its code. Forgotten by the next command.
void ZvMonPlanNext(uint32_t Argument1, uint32_t Argument2, const uint8_t* Data, uint32_t Length);
// Bytes of a mailbox's data area of the running monitor (0 when none runs).
uint32_t ZvMonDataSize();

const char* MonitorCommandName(uint8_t Command);
const char* MonitorStatusName(uint8_t Status);

// For the load window: the 64 KB erase and compression offers of the registry's areas.
void GetLoadCapabilities(bool* Erase64K, bool* Compression);

// What the monitor needs of other subsystems (SC144xx and MIPS chip code). Each slot has
// a default; the owners install theirs. The monitor's code is started by the configured
// CPU's module (CpuModule.h).
struct MonitorSeamTable {
  uint32_t (*GetSc144xxChip)(bool Force);      // default: AttachedChipNumber
  uint32_t (*GetSc144xxMipsChip)(bool Force);  // default: 0
  void (*SetupSc144xxExternalFlash)(ZvMap* Map);
  void (*SetLmx510xClock)(ZvMap* Map);
  void (*SetOwiFrequencyLow)();
  void (*SetOwiFrequencyHigh)();
  bool (*SetOwiFrequencyFromPll)(bool* Switched);  // default: false (not such a part)
  bool (*SetMipsEjtagBitRate)(bool Check, uint32_t Rate);  // default: false
};
extern MonitorSeamTable MonitorSeams;
void RestoreDefaultMonitorSeams();

// Back to stopped with no row (tests).
void ResetMonitorState();
