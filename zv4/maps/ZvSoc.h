#pragma once
// SoC detection: Cortex-M targets reached over SWD come in families that need their own
// default memory areas, reset handling, watchdog care and RAM ranges. A fixed set of
// detectors reads identification registers; the answer is cached for 2 seconds and,
// whenever the family or chip number changes, the family's hooks are installed.
// GUI thread only.
#include <cstdint>

#include "ZvMap.h"

enum SocFamily : uint32_t {
  kSocAuto = 0,  // as a setting: detect; as a result: none found
  kSocDa14xxx = 1,
  kSocDa1458x = 2,
  kSocEfm32 = 3,
  kSocKinetis = 4,
  kSocNordic = 5,
  kSocDa1469x = 6,
  kSocCypress = 7,
  kSocMax = 8,  // no family; the last reported family at start
};
constexpr uint32_t kSocDetectorCount = 8;
constexpr uint32_t kSocCacheMs = 2000;

// "Auto", "DA14xxx", ... "Cypress", "Max"; "?" beyond.
const char* SocFamilyName(uint32_t Family);

// A detector: the family code (0: not of its family) and the chip number (0 when none).
using SocDetector = uint32_t (*)(uint32_t* Chip);

// The operations the current family supplies.
struct SocHooksTable {
  void (*CreateDefaultMaps)();
  void (*PrepareDebugReset)(int Mode);
  void (*FinishDebugReset)(int Mode);
  void (*Poll)(int Code);
  void (*GetRamRange)(TargetAddress* Start, TargetAddress* End);
};
extern SocHooksTable SocHooks;

struct SocDetectionState {
  uint32_t Family;
  uint32_t Chip;
  uint32_t LastTick;
  uint32_t LastReportedFamily;
  uint32_t LastReportedChip;
};
extern SocDetectionState SocState;

uint32_t SocDetect(bool Force);
void SocDetectInit();
void SocCreateDefaultMaps();
void SocPoll(void* Context, int Code);
void SocInstallHooks(uint32_t Family);

// The chip number when SocDetect(Force) gives Family, else 0.
uint32_t SocChip(uint32_t Family, bool Force);

// The detector table and the per-family hook sets: the families of other chip support
// (DA14xxx, DA1458x, DA1469x, Cypress) install theirs here. A null detector answers 0.
void SocSetDetector(uint32_t Index, SocDetector Detector);
void SocSetFamilyHooks(uint32_t Family, const SocHooksTable& Hooks);
// Back to the built-in detectors and hook sets, state as at start (tests).
void ResetSocDetection();

// ---- the requirement of every detector but the first: Cortex-M over SWD ---------------
// The CPUID part number (bits 4 to 15 of 0xE000ED00), or 0 when the CPU type is not
// Cortex-M or the debug module not SWD.
uint32_t SocCortexPart();
// One little-endian word or half word over SWD with the read's verdict: false, and *Value
// untouched, when any byte could not be read.
[[nodiscard]] bool SocRead32(uint32_t Address, uint32_t* Value);
[[nodiscard]] bool SocReadHalf(uint32_t Address, uint16_t* Value);

// ---- EFM32, Kinetis K2x, nRF5x --------------------------------------------------------
// DetectK2x takes a part only when its access port 1 is a Kinetis MDM-AP: the SIM's
// device id alone is a word any part may map there.
uint32_t DetectEfm32(uint32_t* Chip);
uint32_t DetectK2x(uint32_t* Chip);
uint32_t DetectNrf5x(uint32_t* Chip);
uint32_t GetEfm32Chip(bool Force);
uint32_t GetK2xChip(bool Force);
uint32_t GetNrf5xChip(bool Force);
void CreateEfm32DefaultMaps();
void CreateK2xDefaultMaps();
void CreateNrf5xDefaultMaps();
void GetEfm32RamRange(TargetAddress* Start, TargetAddress* End);
void GetK2xRamRange(TargetAddress* Start, TargetAddress* End);
void GetNrf5xRamRange(TargetAddress* Start, TargetAddress* End);
void FinishK2xDebugReset(int Mode);
// "!k2xe": the probe's mass erase; prints the MDM-AP status.
void K2xMassErase();

// Monitor chip keys: 0 stays 0; low byte 0xFF 17746; family letter 'I' 17742; else 17741.
uint32_t Efm32MonitorKey(uint32_t Chip);
// (FAMID + 1) x 10 + 19200 (FTFE); FTFA is one more. 0 when Sdid is 0.
uint32_t K2xMonitorKey(uint32_t Sdid);
// Program flash bytes from PFSIZE, RAM bytes from the RAM-size field.
uint32_t K2xFlashSize(uint32_t PfSize);
uint32_t K2xRamSize(uint32_t RamField);

// What the last nRF5x detection read (for its RAM range and tool tip).
struct Nrf5xInfo {
  uint32_t ConfigId, CodePageSize, CodeSize, NumRamBlock, RamKb, Flash, Ram;
};
extern Nrf5xInfo Nrf5x;
