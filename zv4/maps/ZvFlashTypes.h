#pragma once
// Flash types and parallel flash: external parallel NOR flash (type 3) programmed from the
// host with the JEDEC command sequences and identified through its CFI query, and the
// SC144xx and LMX510x external flash areas (types 5 and 7) whose flash a monitor
// programs. Both go through one flash driver, filled with the host variant or the monitor
// variant when an area is opened. Devices the CFI query does not describe are looked up
// in "FlashTypes.txt" beside the program. Also the flash commands "fi", "!cfi", "fe",
// "!fe", "ft" and "!fp". GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "ZvFlashMonitor.h"
#include "ZvMap.h"

class EraseCommand;

struct FlashType {
  char Name[50];
  uint16_t Maker;
  uint16_t Device;
  uint16_t CommandSet;
  uint16_t EraseOpcode;
  uint32_t TotalSize;  // 0: not usable
  uint32_t MinSector;
  uint32_t MaxSector;
  uint32_t Flags;  // bit 0x1: the device erases sectors
};
constexpr uint32_t kFlashTypeSectorErase = 0x1;

// The list, in file order, and the file it was read from.
extern std::vector<FlashType> FlashTypes;
extern std::string FlashTypesPath;

// The path: the program's own path with its file name replaced by "FlashTypes.txt".
std::string FlashTypesFilePath();
void LoadFlashTypes();
// The same from another file (the list is replaced; a file that cannot be read leaves it
// empty and says why).
void LoadFlashTypesFrom(const std::string& Path);
// Parses the text of a "FlashTypes.txt" into the list (appending). A device line (one that
// begins with a quote) that gives no device is refused: a line for each goes into *Refused,
// when given ("line 12: device "AM29X": its Total size "100080000" does not fit in 32 bits;
// the line is ignored."). A line gives no device when its name is not closed by a quote or
// holds a comma or a semicolon, no comma follows the name, one of its six fields is not
// ended by a comma, or a field is empty or no hexadecimal number (digits, blanks anywhere, a
// 0x in front) that fits its bits (16 for Maker and Device, 32 for the others).
void ParseFlashTypes(const char* Text, size_t Length, std::vector<FlashType>* Out,
                     std::vector<std::string>* Refused = nullptr);
void ClearFlashTypes();
void DisplayFlashTypes();

// "AMD/Spansion", ... "Nordic Semiconductor"; "Unknown" for other codes.
const char* GetFlashMakerName(uint16_t Maker);
// The type for an identity (the "CFI" record, a list entry or "Unknown"); adjusts the
// identity's codes and EraseOpcode as the lookup did.
const FlashType* FindFlashType(FlashIdentity* Identity);

// The flash driver of the program: one device at a time.
struct FlashDriver {
  bool Open;
  bool Monitor;  // the monitor variant
  bool (*Init)(int32_t Space, uint32_t Base, uint8_t Mode, uint8_t EraseOpcode);
  bool (*Identify)(FlashIdentity* Identity, uint8_t* Extra, uint32_t* ExtraLength);
  bool (*ChipErase)();
  bool (*SectorErase)(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags);
  bool (*Write)(int32_t Space, uint32_t Address, const uint8_t* Data, uint32_t Length,
                uint32_t Flags);
  int32_t Space;
  uint32_t Base;
  uint32_t Size, MinSector, MaxSector;
  // Host variant: the JEDEC locations, bus width and erase opcode.
  uint32_t Cmd1, Cmd2, StatusAddress, IdAddress;
  uint8_t Mode;
  uint8_t EraseOpcode;
  const FlashType* Type;
  // One bit per erase unit of MinSector bytes from Base, sized from the device.
  std::vector<uint32_t> Erased;
  bool AllErased;  // a chip erase marked every unit
};
extern FlashDriver Flash;

bool FlashDriverSelect(ZvMap* Map, uint32_t* WriteChunk);
void FlashDetect(int32_t Space, uint32_t Base);
bool FlashEraseRange(int32_t Space, uint32_t Address, uint64_t Size);
void PrintFlashIdentity(const FlashIdentity* Identity, const FlashType* Type);
// "NOTE: Inaccurate setup:" and the setup and actual ranges when the flash reports a
// size (nonzero) other than the area's (an area over the whole 4 GiB has 100000000 bytes).
void PrintInaccurateSetup(const ZvMap* Area, uint32_t TotalSize);
// A location as the flash reports print it ("SPI:1FFFFF").
std::string FlashLocationText(const TargetAddress& A);
void IdentifyFlash(bool Cfi);
// "fi" of an SPI flash area that the flash monitor serves: opens the area (the monitor
// starts), identifies the flash and stops the monitor; then prints the area, maker and
// device, the x1/x4 clocks when the monitor told them, the total size and, when it
// differs from the area, the note. When the monitor or the flash did not answer, one line
// says so in place of an identity.
void IdentifyMonitorSpiFlash(ZvMap* Area);
// "fe" of an SPI flash area that the flash monitor serves: "SPI chip erase ...", then the
// area opened (the monitor starts), the flash identified and erased whole, the monitor
// stopped; the flash it erased goes to Job (the size the flash reported, else the area's).
// True only when the area opened and the chip erase succeeded; an area that does not open
// (the CPU runs, the target does not answer) says why.
bool EraseMonitorSpiFlash(ZvMap* Area, EraseCommand& Job);
void IdentifyFlashArea(ZvMap* Area, bool Cfi);
// "fe" (Chip false) and "!fe" (Chip true): every flash area in the registry, in the frame of
// ZvErase.h; without a flash area nothing is erased and the erase fails.
void EraseFlash(bool Chip);
// True when the area was erased (false after its line when it could not be opened or
// erased); what it erased goes to Job: the device from its base for a chip erase or a
// device without sector erase, else the area up to the device's end.
bool EraseFlashArea(ZvMap* Area, bool Chip, EraseCommand& Job);
void PrepareFlashLoad();

// Time-outs of the host JEDEC variant, in ms.
constexpr uint32_t kJedecChipEraseTimeoutMs = 11000;
constexpr uint32_t kJedecSectorEraseTimeoutMs = 5000;
constexpr uint32_t kJedecProgramTimeoutMs = 100;

// Types 3, 5 and 7.
class ZvGenFlashMap : public ZvMap {
 public:
  using ZvMap::ZvMap;
  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
  bool Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags) override;
  bool Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
             uint32_t Flags) override;
  ReadVerdict Check(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc) override;
};
class ZvMonFlashMap : public ZvGenFlashMap {
 public:
  using ZvGenFlashMap::ZvGenFlashMap;
};

// The identify and erase commands of the area types whose chip support lives elsewhere
// (9, 19, 21, 27, 28, 30). Until one is installed, the command prints
// "%s: not available in this build.\n" with the type's name. An erase command returns true
// only when it erased what it was asked to, and notes in Job what it erased.
using FlashAreaCommand = void (*)(ZvMap* Area);
using FlashAreaErase = bool (*)(ZvMap* Area, EraseCommand& Job);
void SetFlashCommandHandlers(uint32_t Type, FlashAreaCommand Identify, FlashAreaErase Erase);
