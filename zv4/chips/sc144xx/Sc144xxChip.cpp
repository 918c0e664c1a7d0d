/*
 * Identifies the SC144xx part behind the SDI+ link from three ASCII digits in target memory and
 * derives chip sets, RAM range, crystal and system clock from the resulting number. The number
 * passes through one cache, which the status label and the no-code region registered at the end
 * share. The clock code first gets the chip number, then reads that chip's registers and hands
 * their values to formulas that touch no target. Register access goes straight to the debug
 * module, and a failed read ends in false or 0 instead of a value computed from filler bytes.
 */
#include "Sc144xxChip.h"

#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "ProbeConfig.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvPrint.h"

namespace {

// The identification cache: the last accepted number and when it was read, and the
// number last shown on the status label.
struct ChipCache {
  // 0 means nothing is cached, and ReadAtMs counts only while this is nonzero.
  uint32_t Chip = 0;
  uint32_t ReadAtMs = 0;
  // Kept apart from Chip because Chip is zeroed before each new read, while the label should be
  // posted again only when the answer really differs.
  uint32_t Shown = 0;
};
ChipCache Cache;

constexpr uint32_t kCacheMs = 2000;

// Chip 0 posts an empty text, which replaces a number shown earlier.
void ShowChip(uint32_t Chip) {
  char text[32] = "";
  if (Chip) std::snprintf(text, sizeof text, " SC14%u ", Chip);
  ZvPostDeviceStatus(text, nullptr);
}

}  // namespace

// ---- identification

bool Sc144xxAccepted(uint32_t Chip) {
  // The range also takes in numbers that no set below lists, such as 449; those count as older
  // parts in Sc144xxInSetOlder.
  return OneOfChips(Chip, {110, 111, 241, 242}) || (Chip >= 428 && Chip <= 491);
}

// For the digits "450" the sum is 5200 + 530 + 48 = 5778, and 5778 - 5328 = 450.
uint32_t Sc144xxChipFromDigits(const uint8_t Digits[3]) {
  if (!Digits[0] && !Digits[1] && !Digits[2]) return 0;
  // 5328 is 111 times the code of "0"; bytes that are no digits give a number outside
  // the accepted ranges (or wrap to a huge one).
  const uint32_t chip = 100u * Digits[0] + 10u * Digits[1] + Digits[2] - 5328u;
  return Sc144xxAccepted(chip) ? chip : 0;
}

// A nonzero result doubles as the test for whether a CPU type has digits at all, in GetSc144xxChip
// and in the region registered below.
uint32_t Sc144xxIdAddress(uint32_t CpuType) {
  switch (CpuType) {
    case kCpuCr16cPlus: return 0xFFFBF8;
    case kCpuCr16c: return 0xFFFFFA;
    default: return 0;
  }
}

void ResetSc144xxChipCache() { Cache = ChipCache{}; }

uint32_t GetSc144xxChip(bool Force) {
  if (ZvConfig.DebugModule != kModuleSdi) {
    Cache.Chip = 0;
    return 0;
  }
  const uint32_t now = zvclock::TickCountMs();
  // The unsigned difference stays right when the tick counter wraps. A result of 0 is never
  // answered from here, so with no part identified each call reads the target again.
  if (!Force && Cache.Chip && uint32_t(now - Cache.ReadAtMs) < kCacheMs) return Cache.Chip;
  // Cleared before the read, so that a failed or rejected read cannot leave the previous part's
  // number behind.
  Cache.Chip = 0;
  uint32_t chip = 0;
  if (const uint32_t at = Sc144xxIdAddress(ZvConfig.Cpu)) {
    uint8_t digits[3] = {0, 0, 0};
    // Digits that could not be read name no chip.
    if (SdiAccess.SdiReadMem(at, digits, 3) == 0) chip = Sc144xxChipFromDigits(digits);
    if (chip) {
      Cache.Chip = chip;
      Cache.ReadAtMs = now;
    }
  }
  if (chip != Cache.Shown || Force) {
    Cache.Shown = chip;
    ShowChip(chip);
  }
  return chip;
}

bool RefuseWithoutSc144xxChip() {
  // Only a CR16C core over SDI+ can be an SC144xx part; an unidentified one there takes the
  // older parts' recipes, as before.
  const bool cr16 = ZvConfig.Cpu == kCpuCr16c || ZvConfig.Cpu == kCpuCr16cPlus;
  if (!cr16 || ZvConfig.DebugModule != kModuleSdi) {
    // No SC144xx part can be there: the part is named by its CPU (it has no chip number).
    PrintNotAvailableOnThisPart();
    return true;
  }
  return RefuseTargetCommand();
}

// Goes by CPU type and debug module without looking at the digits, so these two tests do not tell
// an LMX510x from an SC144xx.
bool RefuseWithoutLmx510x() {
  const bool cr16 = ZvConfig.Cpu == kCpuCr16c || ZvConfig.Cpu == kCpuCr16cPlus;
  if (!cr16 || ZvConfig.DebugModule != kModuleSdi) {
    PrintNotAvailableOnThisPart();
    return true;
  }
  return RefuseTargetCommand();
}

// ---- chip sets

bool Sc144xxInSetN(uint32_t Chip) {
  return OneOfChips(Chip, {110, 111, 241, 242, 441, 442, 443, 444, 446, 447, 448, 450, 452, 480, 481,
                      482, 488, 491});
}

bool Sc144xxInSetP(uint32_t Chip) { return Sc144xxInSetN(Chip) && Chip != 450 && Chip != 452; }

bool Sc144xxInSetB(uint32_t Chip) {
  return OneOfChips(Chip, {111, 241, 242, 441, 442, 443, 444, 446, 447, 448, 491});
}

bool Sc144xxInSetF(uint32_t Chip) { return Chip >= 480 && Chip <= 482; }

bool Sc144xxInSetF4(uint32_t Chip) { return Sc144xxInSetF(Chip) || Chip == 488; }

bool Sc144xxInSetD(uint32_t Chip) { return OneOfChips(Chip, {110, 111, 443, 444, 446, 447, 448, 491}); }

bool Sc144xxInSetE(uint32_t Chip) { return Chip == 450 || Chip == 452; }

// The acceptance test keeps 0 out; without it "no part found" would count as an older part and as
// having internal flash.
bool Sc144xxInSetOlder(uint32_t Chip) { return Sc144xxAccepted(Chip) && !Sc144xxInSetN(Chip); }

bool Sc144xxHasInternalFlash(uint32_t Chip) { return Sc144xxInSetOlder(Chip) || Sc144xxInSetF4(Chip); }

// ---- per-chip facts

void GetSc144xxRamRange(uint32_t Chip, CpuLocation* Start, CpuLocation* End) {
  // A chip that matches no branch keeps 0 for both ends.
  uint32_t from = 0, to = 0;
  if (OneOfChips(Chip, {110, 111}))
    to = 0xFFF;
  else if (OneOfChips(Chip, {241, 242, 441, 442, 443, 444, 446, 447, 448, 491}))
    to = 0x3FFF;
  else if (OneOfChips(Chip, {428, 429}))
    to = 0x17FF;
  else if (OneOfChips(Chip, {430, 431, 432}))
    from = 0x8000, to = 0xADFF;
  else if (OneOfChips(Chip, {434, 470, 471, 480, 482, 488}))
    from = 0x8000, to = 0x9FFF;
  else if (OneOfChips(Chip, {436, 437, 438}))
    to = 0x29FF;
  else if (OneOfChips(Chip, {450, 452}))
    to = 0x5FFF;
  else if (Chip == 481)
    from = 0x6000, to = 0x9FFF;
  *Start = {1, from};
  *End = {1, to};
}

bool Sc144xxHasBootRom() {
  if (ZvConfig.Cpu == kCpuCr16cPlus) return true;
  if (ZvConfig.Cpu != kCpuCr16c) return false;
  // Three digits, configuration letter, revision letter, mode byte.
  uint8_t id[6] = {};
  // Reads the digits' address for the plain CR16C directly, since the revision letter is needed as
  // well and the cache holds only the number.
  if (SdiAccess.SdiReadMem(0xFFFFFA, id, sizeof id) != 0) return false;  // no boot ROM from an id not read
  if (id[0] != '4') return false;
  // A 428 has the boot ROM from revision C on, a 429 from A on, and the 43x and 47x parts at any
  // revision.
  if (id[1] == '2' && id[2] == '8') return id[4] >= 'C';
  if (id[1] == '2' && id[2] == '9') return id[4] >= 'A';
  return id[1] == '3' || id[1] == '7';
}

uint32_t DeriveSc144xxCrystal(uint32_t Configured, uint32_t Chip) {
  if (Configured) return Configured;
  const uint32_t clock = ProbeClockTimes10;  // the interface clock in Hz
  if (Chip == 450)
    return OneOfChips(clock, {10368000, 12000000, 12288000}) ? clock : 10368000;
  // A 452 leaves here with 0; GetSc144xxSystemClock gives that part a fixed 10368000 instead.
  if (!Sc144xxInSetP(Chip)) return 0;
  uint32_t r18 = 0;
  if (!Sc144xxPollRead(0xFF4018, 2, &r18)) return 0;  // no crystal from a fill
  // With this bit set Sc144xxSystemClockP halves the crystal, so the values here are twice those
  // of the other branch: 72000000 gives 24000000 here and 12000000 below.
  if (r18 & 2) {
    if (clock == 5184000) return 10368000;
    if (OneOfChips(clock, {12000000, 72000000, 96000000})) return 24000000;
    return 20736000;
  }
  if (OneOfChips(clock, {24000000, 12000000})) return clock;
  if (OneOfChips(clock, {72000000, 96000000})) return 12000000;
  return 10368000;
}

// Example for chip 441 with a 10368000 crystal, R18 = 0, R10 = 0x1018, R12 = 0x10, R00 = 2: table
// index 4 gives 9, the PLL runs at 93312000, and the divider 2 leaves 46656000.
uint32_t Sc144xxSystemClockP(uint32_t Chip, uint32_t Crystal, const Sc144xxClockRegs& R) {
  // The two tables differ at indexes 3, 4 and 6. A 0 entry makes the PLL clock 0, and so the
  // result when the PLL is selected.
  static constexpr double kMul110[8] = {4, 9, 12, 27, 8, 18, 0, 16};
  static constexpr double kMulOther[8] = {4, 8, 12, 0, 9, 18, 27, 16};
  uint32_t base = Crystal;
  if ((Sc144xxInSetP(Chip) || Chip == 450) && (R.R18 & 2)) base /= 2;
  double pll = 0;
  if (R.R10 & 0x10) {
    const double* mul = OneOfChips(Chip, {110, 111}) ? kMul110 : kMulOther;
    pll = double(base) * ((R.R12 & 3) ? 0.5 : 1.0) * mul[(R.R12 >> 2) & 7] *
          ((R.R10 & 4) ? 0.5 : 1.0);
  }
  double system = double(base);
  // Bit 3 selects the PLL over the crystal, and bit 12 takes it whole instead of halved. A
  // selected PLL whose enable bit 0x10 is clear yields 0.
  if (R.R10 & 8) system = (R.R10 & 0x1000) ? pll : pll / 2;
  if (R.R00 & 0x200) system *= 0.0625;
  const uint32_t div = R.R00 & 7;
  // A divider field of 0 means 8, not a division by zero.
  system = div ? system / div : system * 0.125;
  return uint32_t(system);
}

uint32_t Sc144xxSystemClock452(uint32_t Crystal, const Sc144xxClockRegs& R) {
  static constexpr double kMul[8] = {4, 8, 12, 1, 9, 18, 27, 16};
  double pll = 0;
  if (R.R3A & 0x10)
    pll = double(Crystal) * ((R.R3C & 3) ? 0.5 : 1.0) * kMul[(R.R3C >> 2) & 7] *
          ((R.R3A & 4) ? 0.5 : 1.0);
  const bool fromCrystal = R.R00 & 0x20;
  const double source = fromCrystal ? double(Crystal) : pll;
  uint32_t div = R.R02 & 0xF;
  // A field of 0 stands for 8 on the crystal and 16 on the PLL: a PLL at 93312000 then gives
  // 5832000.
  if (!div) div = fromCrystal ? 8 : 16;
  return uint32_t(source / div);
}

uint32_t GetSc144xxSystemClock() {
  const uint32_t chip = GetSc144xxChip(false);
  Sc144xxClockRegs r;
  // No clock from a register that could not be read.
  bool read = true;
  // After the first failure read stays false and the remaining calls skip the target, so one test
  // at the end covers the whole sequence.
  const auto Get = [&read](uint32_t Address, uint16_t* Value) {
    uint32_t v = 0;
    if (read && (read = Sc144xxPollRead(Address, 2, &v))) *Value = uint16_t(v);
  };
  if (Sc144xxInSetP(chip) || chip == 450) {
    Get(0xFF4018, &r.R18);
    Get(0xFF4010, &r.R10);
    Get(0xFF4012, &r.R12);
    Get(0xFF4000, &r.R00);
    // Passes 0 as the configured crystal, so the value is always inferred from the probe clock
    // here.
    const uint32_t crystal = read ? DeriveSc144xxCrystal(0, chip) : 0;
    return crystal ? Sc144xxSystemClockP(chip, crystal, r) : 0;
  }
  if (chip == 452) {
    Get(0xFF4000, &r.R00);
    Get(0xFF403A, &r.R3A);
    Get(0xFF403C, &r.R3C);
    Get(0xFF4002, &r.R02);
    return read ? Sc144xxSystemClock452(10368000, r) : 0;
  }
  return 0;
}

// ---- chip registers

namespace {
// Sends the low byte first: 0x1234 in two bytes goes out as 34 12. Bytes must not exceed 4, the
// size of the buffer.
bool WriteLe(uint32_t Address, uint32_t Value, uint32_t Bytes) {
  uint8_t b[4];
  for (uint32_t i = 0; i < Bytes; ++i) b[i] = uint8_t(Value >> (8 * i));
  return SdiAccess.SdiWriteMem(Address, b, Bytes) == 0;
}
}  // namespace

bool Sc144xxWrite8(uint32_t Address, uint8_t Value) { return WriteLe(Address, Value, 1); }
bool Sc144xxWrite16(uint32_t Address, uint16_t Value) { return WriteLe(Address, Value, 2); }
bool Sc144xxWrite32(uint32_t Address, uint32_t Value) { return WriteLe(Address, Value, 4); }

bool Sc144xxPollRead(uint32_t Address, uint32_t Bytes, uint32_t* Value) {
  uint8_t b[4] = {};
  // The size is checked before the read because b holds only four bytes.
  if (Bytes == 0 || Bytes > 4 || SdiAccess.SdiReadMem(Address, b, Bytes) != 0) return false;
  uint32_t v = 0;
  for (uint32_t i = 0; i < Bytes; ++i) v |= uint32_t(b[i]) << (8 * i);
  *Value = v;
  return true;
}

bool Sc144xxRead8Checked(uint32_t Address, uint8_t* Value) {
  // Read into a local first, so that *Value keeps its content on failure.
  uint32_t v = 0;
  if (!ReadRegister(SdiAccess.SdiReadMem, Address, 1, &v)) return false;
  *Value = uint8_t(v);
  return true;
}
bool Sc144xxRead16Checked(uint32_t Address, uint16_t* Value) {
  uint32_t v = 0;
  if (!ReadRegister(SdiAccess.SdiReadMem, Address, 2, &v)) return false;
  *Value = uint16_t(v);
  return true;
}
bool Sc144xxRead32Checked(uint32_t Address, uint32_t* Value) {
  return ReadRegister(SdiAccess.SdiReadMem, Address, 4, Value);
}
bool Sc144xxModify8(uint32_t Address, uint8_t Clear, uint8_t Set) {
  return ModifyRegister(SdiAccess.SdiReadMem, SdiAccess.SdiWriteMem, Address, 1, Clear, Set);
}
bool Sc144xxModify16(uint32_t Address, uint16_t Clear, uint16_t Set) {
  return ModifyRegister(SdiAccess.SdiReadMem, SdiAccess.SdiWriteMem, Address, 2, Clear, Set);
}

// ---- registration

#include "CpuModule.h"
#include "TargetSteps.h"
#include "ZvFlashMonitor.h"
#include "ZvRegistry.h"

ZV_COMPONENT(Sc144xxIdentification, kLayerViews) {
  ResetSc144xxChipCache();
  // The registers of the SC144xx parts (the identification digits among them) fill the top
  // 64 KiB of the CR16C's 16 MiB, above the boot ROM: no code runs there. Known from the
  // last identification; the check reads nothing.
  PartNoCodeRegions.Add([](std::vector<NoCodeRegion>* Regions) {
    // Takes the cached number whatever its age, since asking GetSc144xxChip could start a target
    // read.
    if (Cache.Chip && ZvConfig.DebugModule == kModuleSdi && Sc144xxIdAddress(ZvConfig.Cpu))
      Regions->push_back({0xFF0000, 0xFFFFFF, "the SC144xx register block"});
  });
  MonitorSeams.GetSc144xxChip = +[](bool Force) { return GetSc144xxChip(Force); };
  // This one accepts a number up to two seconds old, while the next forces a new read and posts
  // the label again.
  AttachedChipNumber.Set([] { return GetSc144xxChip(false); });
  ReadAttachedChipNumber.Set([] { return GetSc144xxChip(true); });
}
