#include "ZvSoc.h"

#include <cstdio>

#include "Clock.h"
#include "DebugTrace.h"
#include "ProbeBinding.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvPoll.h"
#include "ZvPrint.h"

SocDetectionState SocState{kSocAuto, 0, 0, kSocMax, 0};
Nrf5xInfo Nrf5x{};

namespace {
void NoMaps() {}
void NoReset(int) {}
void NoPoll(int) {}
void NoRange(TargetAddress*, TargetAddress*) {}
constexpr SocHooksTable kDefaultHooks{NoMaps, NoReset, NoReset, NoPoll, NoRange};

uint32_t DetectNone(uint32_t* Chip) {
  *Chip = 0;
  return kSocAuto;
}

constexpr SocDetector kBuiltInDetectors[kSocDetectorCount] = {
    DetectNone, nullptr, nullptr, DetectEfm32, DetectK2x, DetectNrf5x, nullptr, nullptr};
SocDetector Detectors[kSocDetectorCount];

const SocHooksTable kBuiltInFamilies[kSocDetectorCount] = {
    kDefaultHooks,
    kDefaultHooks,
    kDefaultHooks,
    {CreateEfm32DefaultMaps, NoReset, NoReset, NoPoll, GetEfm32RamRange},
    {CreateK2xDefaultMaps, NoReset, FinishK2xDebugReset, NoPoll, GetK2xRamRange},
    {CreateNrf5xDefaultMaps, NoReset, NoReset, NoPoll, GetNrf5xRamRange},
    kDefaultHooks,
    kDefaultHooks,
};
SocHooksTable Families[kSocDetectorCount];

bool Initialised = false;
void EnsureTables() {
  if (Initialised) return;
  Initialised = true;
  for (uint32_t i = 0; i < kSocDetectorCount; ++i) {
    Detectors[i] = kBuiltInDetectors[i];
    Families[i] = kBuiltInFamilies[i];
  }
}

uint32_t RunDetector(uint32_t Index, uint32_t* Chip) {
  *Chip = 0;
  if (Index >= kSocDetectorCount || !Detectors[Index]) return kSocAuto;
  return Detectors[Index](Chip);
}

// An identification word read as 0 or all ones is no part's: nothing (or a floating bus)
// answered there. Whether it was read at all is its read's verdict.
bool NoIdentification(uint32_t Word) { return Word == 0 || Word == 0xFFFFFFFF; }

bool OnSwd() { return ZvConfig.DebugModule == kModuleSwd; }

void PostDevice(const char* Text, const char* ToolTip = nullptr) {
  ZvPostDeviceStatus(Text, ToolTip);
}
}  // namespace

SocHooksTable SocHooks = kDefaultHooks;

const char* SocFamilyName(uint32_t Family) {
  static const char* const kNames[] = {"Auto",   "DA14xxx", "DA1458x", "EFM32", "Kinetis",
                                       "Nordic", "DA1469x", "Cypress", "Max"};
  return Family < sizeof kNames / sizeof kNames[0] ? kNames[Family] : "?";
}

void SocSetDetector(uint32_t Index, SocDetector Detector) {
  EnsureTables();
  if (Index < kSocDetectorCount && Index != 0) Detectors[Index] = Detector;
}

void SocSetFamilyHooks(uint32_t Family, const SocHooksTable& Hooks) {
  EnsureTables();
  if (Family == 0 || Family >= kSocDetectorCount) return;
  SocHooksTable h = Hooks;
  if (!h.CreateDefaultMaps) h.CreateDefaultMaps = NoMaps;
  if (!h.PrepareDebugReset) h.PrepareDebugReset = NoReset;
  if (!h.FinishDebugReset) h.FinishDebugReset = NoReset;
  if (!h.Poll) h.Poll = NoPoll;
  if (!h.GetRamRange) h.GetRamRange = NoRange;
  Families[Family] = h;
}

void ResetSocDetection() {
  Initialised = false;
  EnsureTables();
  SocState = SocDetectionState{kSocAuto, 0, 0, kSocMax, 0};
  SocHooks = kDefaultHooks;
  Nrf5x = Nrf5xInfo{};
}

void SocInstallHooks(uint32_t Family) {
  EnsureTables();
  SocHooks = kDefaultHooks;
  if (Family >= 1 && Family < kSocDetectorCount) SocHooks = Families[Family];
}

uint32_t SocDetect(bool Force) {
  EnsureTables();
  if (SocState.Family != kSocAuto && !Force) {
    const uint32_t now = zvclock::TickCountMs();
    if (now - SocState.LastTick < kSocCacheMs) return SocState.Family;
    SocState.LastTick = now;
  }
  uint32_t chip = 0;
  uint32_t family = kSocAuto;
  const uint32_t setting = ZvConfig.Soc;
  // The detectors read identification words of other families, which this chip may not
  // map: such a read takes a bus fault and reads as the fill (not that family), and the
  // probe's status of it is no verdict on the link, nor a failure of the operation that
  // asked for the family (a reset whose chip check runs the detection again).
  const ProbeFaultsExpected lookingFor;
  const uint32_t linkStatus = LastProbeError;
  if (setting != kSocAuto) {
    family = RunDetector(setting, &chip);
  } else {
    family = RunDetector(SocState.Family < kSocDetectorCount ? SocState.Family : 0, &chip);
    for (uint32_t i = 0; family == kSocAuto && i < kSocDetectorCount; ++i)
      family = RunDetector(i, &chip);
  }
  LastProbeError = linkStatus;
  SocState.Family = family;
  SocState.Chip = chip;
  if (family != kSocAuto) {
    CpuLocation at{0, 0};
    if (TargetSeams.GetSymbolAddress("VtDebuggerPresent", 0, &at) == 2)
      WriteTarget8(at.Space, at.Address, 0xA4);
  }
  if (family != SocState.LastReportedFamily || chip != SocState.LastReportedChip) {
    DebugPrint("SocDetect(%u): %s %u", Force ? 1u : 0u, SocFamilyName(family), chip);
    SocInstallHooks(family);
    SocState.LastReportedFamily = family;
    SocState.LastReportedChip = chip;
  }
  return family;
}

void SocDetectInit() {
  EnsureTables();
  SocState.Family = ZvConfig.Soc < kSocDetectorCount ? ZvConfig.Soc : kSocAuto;
  SocInstallHooks(SocState.Family);
  if (!FindPollEntry(nullptr, SocPoll)) AddPollEntry(nullptr, SocPoll);
}

void SocCreateDefaultMaps() {
  SocDetect(true);
  SocHooks.CreateDefaultMaps();
}

void SocPoll(void*, int Code) {
  SocDetect(false);
  SocHooks.Poll(Code);
}

uint32_t SocChip(uint32_t Family, bool Force) {
  return SocDetect(Force) == Family ? SocState.Chip : 0;
}

// ---- reads over SWD ------------------------------------------------------------------

bool SocRead32(uint32_t Address, uint32_t* Value) { return SwdReadWord(Address, Value); }

bool SocReadHalf(uint32_t Address, uint16_t* Value) {
  uint8_t b[2];
  if (SwdAccess.SwdReadMem(Address, b, 2) != 0) return false;
  *Value = uint16_t(b[0] | b[1] << 8);
  return true;
}

uint32_t SocCortexPart() {
  if (ZvConfig.Cpu != kCpuCortexM || !OnSwd()) return 0;
  uint32_t cpuid = 0;
  if (!SocRead32(0xE000ED00, &cpuid)) return 0;  // no part from a CPUID not read
  return (cpuid >> 4) & 0xFFF;
}

// ---- EFM32 ---------------------------------------------------------------------------

namespace {
constexpr uint32_t kEfm32DeviceWord = 0x0FE081FC;
constexpr uint32_t kEfm32FlashKb = 0x0FE081F8;
constexpr uint32_t kEfm32RamKb = 0x0FE081FA;

const char* Efm32FamilyText(uint32_t Letter) {
  switch (Letter) {
    case 'G': return "G";
    case 'H': return "GG";
    case 'I': return "TG";
    default: return nullptr;
  }
}
}  // namespace

uint32_t DetectEfm32(uint32_t* Chip) {
  *Chip = 0;
  if (!SocCortexPart()) return kSocAuto;
  uint32_t word = 0;
  if (!SocRead32(kEfm32DeviceWord, &word) || NoIdentification(word)) return kSocAuto;
  const char* family = Efm32FamilyText((word >> 16) & 0xFF);
  if (!family) return kSocAuto;
  uint16_t flashKb = 0;
  char size[8] = "??";  // a flash size that could not be read is not named
  if (SocReadHalf(kEfm32FlashKb, &flashKb)) std::snprintf(size, sizeof size, "%u", unsigned(flashKb));
  char text[64];
  std::snprintf(text, sizeof text, " %s%s%uF%s ", "EFM32", family, word & 0xFFFF, size);
  PostDevice(text);
  *Chip = word & 0xFFFFFF;
  return kSocEfm32;
}

uint32_t GetEfm32Chip(bool Force) { return SocChip(kSocEfm32, Force); }

uint32_t Efm32MonitorKey(uint32_t Chip) {
  if (Chip == 0) return 0;
  if ((Chip & 0xFF) == 0xFF) return 17746;
  if (((Chip >> 16) & 0xFF) == 'I') return 17742;
  return 17741;
}

void CreateEfm32DefaultMaps() {
  if (!OnSwd() || SocState.Family != kSocEfm32 || !SocState.Chip || !MapRegistry.empty())
    return;
  // No flash area is made from a size that could not be read.
  uint16_t flashKb = 0;
  const uint32_t flash = SocReadHalf(kEfm32FlashKb, &flashKb) ? uint32_t(flashKb) * 1024 : 0;
  MapCreate(MapTypeAlign32, {1, 0x40000000}, {1, 0xFFFFFFFF});
  if (flash) MapCreate(MapTypeEfm32Int, {1, 0}, {1, flash - 1});
}

void GetEfm32RamRange(TargetAddress* Start, TargetAddress* End) {
  if (SocState.Family != kSocEfm32 || !SocState.Chip) return;
  uint16_t ramKb = 0;
  if (!SocReadHalf(kEfm32RamKb, &ramKb)) return;  // no range from a size that was not read
  const uint32_t ram = uint32_t(ramKb) * 1024;
  if (!ram) return;
  *Start = {1, 0x20000000};
  *End = {1, 0x20000000 + ram - 1};
}

// ---- Kinetis K2x ---------------------------------------------------------------------

namespace {
constexpr uint32_t kSimSdid = 0x40048024;
constexpr uint32_t kSimFcfg1 = 0x4004804C;
constexpr uint32_t kK2xRamWord = 0x40047000;
// A Kinetis part names itself by its MDM-AP, access port 1: the IDR gives the maker's
// JEP106 code (bank 0, 0x0E) and the MDM-AP's class; the revision and the variant nibble
// differ between series. Other Cortex-M parts map other blocks at the SIM's addresses.
constexpr uint8_t kMdmApSel = 1;
constexpr uint32_t kMdmApIdr = 0x001C0000;
constexpr uint32_t kMdmApIdrMask = 0x0FFFFF0F;

bool HasKinetisMdmAp() {
  uint32_t idr = 0;
  return SwdAccess.SwdReadApReg(kMdmApSel, 15, 3, &idr) == 0 && (idr & kMdmApIdrMask) == kMdmApIdr;
}
}  // namespace

uint32_t K2xFlashSize(uint32_t PfSize) {
  switch (PfSize) {
    case 3: return 0x8000;
    case 5: return 0x10000;
    case 7: return 0x20000;
    case 9: return 0x40000;
    case 11: return 0x80000;
    case 13:
    case 15: return 0x100000;
    default: return 0;
  }
}

uint32_t K2xRamSize(uint32_t RamField) {
  switch (RamField) {
    case 1: return 8192;
    case 3: return 0x4000;
    case 4: return 0x6000;
    case 5: return 0x8000;
    case 6: return 0xC000;
    case 7: return 0x10000;
    case 8: return 0x18000;
    case 9: return 0x20000;
    default: return 0;
  }
}

uint32_t K2xMonitorKey(uint32_t Sdid) {
  if (Sdid == 0) return 0;
  return (((Sdid >> 4) & 7) + 1) * 10 + 19200;
}

uint32_t DetectK2x(uint32_t* Chip) {
  *Chip = 0;
  const uint32_t part = SocCortexPart();
  if (part != 0xC23 && part != 0xC24) return kSocAuto;
  if (!HasKinetisMdmAp()) return kSocAuto;
  uint32_t sdid = 0;
  if (!SocRead32(kSimSdid, &sdid) || NoIdentification(sdid)) return kSocAuto;
  const uint32_t famid = (sdid >> 4) & 7;
  char text[64], tip[128];
  // The sizes only from a configuration word that was read; else they are not named.
  uint32_t fcfg1 = 0;
  if (SocRead32(kSimFcfg1, &fcfg1)) {
    const uint32_t pfsize = (fcfg1 >> 24) & 0xF;
    std::snprintf(text, sizeof text, " K%ux%u ", famid + 1, K2xFlashSize(pfsize) / 1024);
    std::snprintf(tip, sizeof tip, "FAMID=0x%X NVMSIZE=0x%X PFSIZE=0x%X EESIZE=0x%X", famid,
                  (fcfg1 >> 28) & 0xF, pfsize, (fcfg1 >> 16) & 0xF);
  } else {
    std::snprintf(text, sizeof text, " K%ux?? ", famid + 1);
    std::snprintf(tip, sizeof tip, "FAMID=0x%X NVMSIZE=?? PFSIZE=?? EESIZE=??", famid);
  }
  PostDevice(text, tip);
  *Chip = sdid;
  return kSocKinetis;
}

uint32_t GetK2xChip(bool Force) { return SocChip(kSocKinetis, Force); }

void CreateK2xDefaultMaps() {
  if (!OnSwd() || SocState.Family != kSocKinetis || !SocState.Chip || !MapRegistry.empty())
    return;
  // No flash area is made from a size that could not be read.
  uint32_t fcfg1 = 0;
  const uint32_t flash = SocRead32(kSimFcfg1, &fcfg1) ? K2xFlashSize((fcfg1 >> 24) & 0xF) : 0;
  if (flash) MapCreate(MapTypeK2xFtfa, {1, 0}, {1, flash - 1});
  static const struct {
    uint32_t Type, Start, End;
  } kPeripherals[] = {
      {MapTypeAlign32, 0x40000000, 0x4001EFFF}, {MapTypeAlign8, 0x40020000, 0x40023FFF},
      {MapTypeAlign32, 0x40024000, 0x40051FFF}, {MapTypeAlign16, 0x40052000, 0x4005FFFF},
      {MapTypeAlign8, 0x40060000, 0x4007FFFF},  {MapTypeAlign32, 0x40080000, 0x400CBFFF},
      {MapTypeAlign8, 0x400CC000, 0x400FEFFF},  {MapTypeAlign32, 0x400FF000, 0xFFFFFFFF},
  };
  for (const auto& p : kPeripherals) MapCreate(p.Type, {1, p.Start}, {1, p.End});
}

void FinishK2xDebugReset(int Mode) {
  if (Mode != 0) SwdAccess.SwdAction(2, 0);
}

void GetK2xRamRange(TargetAddress* Start, TargetAddress* End) {
  if (SocState.Family != kSocKinetis || !SocState.Chip) return;
  uint32_t word = 0;
  if (!SocRead32(kK2xRamWord, &word)) return;  // no range from a size that was not read
  const uint32_t size = K2xRamSize((word >> 12) & 0xF);
  if (!size) return;
  *Start = {1, 0x20000000 - size / 2};
  *End = {1, 0x20000000 + size / 2 - 1};
}

void K2xMassErase() {
  // Only a detected K2x has the MDM-AP that erases it; on any other part the request would
  // go to whatever answers there.
  if (SocState.Family != kSocKinetis || !SocState.Chip) return PrintNotAvailableOnThisPart();
  if (RefuseTargetCommand()) return;
  const ProbeCallWatch watch;
  const uint32_t result = SwdAccess.SwdAction(3, 0);
  // Both lines follow the action, the advice first (the output window shows them together).
  ZvPrint("Keep reset pin low/active while this command is executed.\n");
  if (watch.Failed()) {
    const uint32_t code = ProbeCallWatch::LastFailure();
    ZvPrint("K2x mass erase failed: 0x%X=%s\n", code, SysErrorText(code));
    return;
  }
  ZvPrint("K2x mass erase executed, MDM-AP Status Register=0x%08X.\n", result);
}

// ---- nRF5x ---------------------------------------------------------------------------

namespace {
constexpr uint32_t kNrfChipKey = 20051;
constexpr uint32_t kFicrCodePageSize = 0x10000010;
constexpr uint32_t kFicrCodeSize = 0x10000014;
constexpr uint32_t kFicrNumRamBlock = 0x10000034;
constexpr uint32_t kFicrConfigId = 0x1000005C;
constexpr uint32_t kFicrRamKb = 0x1000010C;
}  // namespace

uint32_t DetectNrf5x(uint32_t* Chip) {
  *Chip = 0;
  const uint32_t part = SocCortexPart();
  if (part != 0xC20 && part != 0xC24) return kSocAuto;
  // Every FICR word the part is judged by must have been read: no part, and no size, is
  // made of words that were not.
  uint32_t config = 0;
  Nrf5xInfo info{};
  if (!SocRead32(kFicrConfigId, &config) || !SocRead32(kFicrCodePageSize, &info.CodePageSize) ||
      !SocRead32(kFicrCodeSize, &info.CodeSize))
    return kSocAuto;
  info.ConfigId = config;
  if ((config >> 16) != 0xFFFF || (config & 0xFFFF) >= 0x200) {
    // A part without a hardware id (an emulated nRF51 leaves it unset) is taken only when
    // the Soc setting names the family and the FICR gives a plausible flash.
    const bool plausible = info.CodePageSize >= 256 && info.CodePageSize <= 0x10000 &&
                           !(info.CodePageSize & (info.CodePageSize - 1)) && info.CodeSize &&
                           info.CodeSize <= 4096;
    if (ZvConfig.Soc != kSocNordic || config != 0xFFFFFFFF || !plausible) return kSocAuto;
  }
  info.Flash = info.CodePageSize * info.CodeSize;
  if (!SocRead32(kFicrNumRamBlock, &info.NumRamBlock)) {
    info.NumRamBlock = 0;
    info.Ram = 0;  // a RAM size not read is none
  } else if (info.NumRamBlock == 0xFFFFFFFF) {
    // An unset size word, or one not read, gives no RAM size rather than a wrapped one.
    info.Ram = SocRead32(kFicrRamKb, &info.RamKb) && info.RamKb < 0x400000 ? info.RamKb * 1024 : 0;
  } else {
    info.Ram = info.NumRamBlock * 8192;
  }
  Nrf5x = info;
  char tip[128];
  std::snprintf(tip, sizeof tip, "HWID=0x%X Flash=0x%X RAM=0x%X", config, info.Flash, info.Ram);
  PostDevice(" nRF5x ", tip);
  *Chip = kNrfChipKey;
  return kSocNordic;
}

uint32_t GetNrf5xChip(bool Force) { return SocChip(kSocNordic, Force); }

void CreateNrf5xDefaultMaps() {
  if (!OnSwd() || SocState.Family != kSocNordic || !SocState.Chip || !MapRegistry.empty())
    return;
  if (Nrf5x.Flash) MapCreate(MapTypeNrf5x, {1, 0}, {1, Nrf5x.Flash - 1});
}

void GetNrf5xRamRange(TargetAddress* Start, TargetAddress* End) {
  if (SocState.Family != kSocNordic || !SocState.Chip) return;
  // The RAM size the detector read (blocks of 8 KB, or the KB word of newer parts); the
  // RAM lies half below and half above 0x20000000 as the range puts it.
  const uint32_t half = Nrf5x.Ram / 2;
  if (!half) return;
  *Start = {1, 0x20000000 - half};
  *End = {1, 0x20000000 + half - 1};
}
