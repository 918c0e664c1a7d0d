/*
 * Brings a connected part's registers to fixed values over the debug link and then, for a flash
 * area, fits the bus to that area. The chip number picks one recipe, which starts from the memory
 * configuration and gives up with false when a read-modify-write fails. The external-flash set-up
 * builds on a finished recipe, because the recipes clear the very base registers it fills
 * afterwards. The post-reset path goes through the map registry and lets the first SC144xx area
 * decide how much of this is done.
 */
#include "Sc144xxClockSetup.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "Sc144xxChip.h"
#include "TargetAccess.h"
#include "ZvFlashMonitor.h"
#include "ZvMap.h"
#include "ZvRegistry.h"

namespace {

struct Write {
  uint32_t Address;
  uint16_t Value;
};

// Register writes in the order given; three or more at ascending adjacent addresses go out
// as one memory write (the chip's registers take it a halfword after the other).
void WriteInOrder(const Write* Writes, size_t Count) {
  // A pair is too short for a block write: its first entry goes out alone and the second is then
  // looked at as the start of its own run. In RecipeP the four entries from 0xFF4000 to 0xFF4006
  // form one write of 8 bytes.
  for (size_t i = 0; i < Count;) {
    size_t n = 1;
    while (i + n < Count && Writes[i + n].Address == Writes[i].Address + 2 * n) ++n;
    if (n < 3) {
      Sc144xxWrite16(Writes[i].Address, Writes[i].Value);
      ++i;
      continue;
    }
    uint8_t bytes[2 * 32];
    // The buffer holds 32 halfwords. A longer run is cut here, and the next pass picks up the rest
    // as a new run.
    n = std::min<size_t>(n, 32);
    for (size_t k = 0; k < n; ++k) {
      // Low byte first: 0x4821 goes out as 0x21, 0x48.
      bytes[2 * k] = uint8_t(Writes[i + k].Value);
      bytes[2 * k + 1] = uint8_t(Writes[i + k].Value >> 8);
    }
    SdiAccess.SdiWriteMem(Writes[i].Address, bytes, uint32_t(2 * n));
    i += n;
  }
}
void WriteInOrder(std::initializer_list<Write> Writes) { WriteInOrder(Writes.begin(), Writes.size()); }

void WriteAll(std::initializer_list<uint32_t> Addresses, uint16_t Value) {
  // The array sets the limit: a caller may pass at most 16 addresses. The longest list here has
  // six.
  Write writes[16];
  size_t n = 0;
  for (uint32_t a : Addresses) writes[n++] = {a, Value};
  WriteInOrder(writes, n);
}

bool Set16(uint32_t Address, uint16_t Bits) { return Sc144xxModify16(Address, 0, Bits); }

// CPU registers 17 (PSR), 18 and 19 cleared.
void ClearCoreState() {
  for (int32_t reg : {17, 18, 19}) SdiAccess.SdiWriteCpuReg(reg, 0);
}

// The interrupt controller: every pending request cleared, every priority 0.
void ClearInterrupts(uint32_t Base) {
  // The five addresses are adjacent, so they leave as one 10-byte write with the 0xFFFF in front.
  WriteInOrder({{Base + 2, 0xFFFF}, {Base + 4, 0}, {Base + 6, 0}, {Base + 8, 0}, {Base + 0xA, 0}});
}

// The chip selects and the cache of 450 and 452: base registers (and for 452 their
// timing) and the cache control.
void ClearChipSelectBases() {
  // The bases stay 0 until SetupSc144xxExternalFlash puts the area's start into 0xFF0014, so that
  // has to come after the recipe.
  for (uint32_t a : {0xFF0014u, 0xFF0018u, 0xFF001Cu, 0xFF0020u, 0xFF0024u}) Sc144xxWrite32(a, 0);
  Sc144xxWrite32(0xFF5006, 0);
}

// Recipe452 pairs these by index with kChipSelectValues, so both tables must keep the same order
// and length: 0xFF0054 gets 0x40 and 0xFF009C gets 0x1549.
constexpr uint32_t kChipSelectConfig[] = {0xFF0054, 0xFF0058, 0xFF005C, 0xFF0060,
                                          0xFF0064, 0xFF0094, 0xFF0098, 0xFF009C};

// Each recipe stops at a register it could not read (the line says which): false.
bool RecipeP(uint32_t Chip) {
  Sc144xxWrite16(0xFF5000, 0xFFFF);
  Sc144xxWrite16(0xFF4010, 0);
  Sc144xxWrite16(0xFF4010, 0);
  Sc144xxWrite16(0xFF4012, 0);
  Sc144xxWrite16(0xFF400C, 9);
  Sc144xxWrite16(0xFF400E, 1);
  uint16_t control = 0;
  if (!Sc144xxRead16Checked(0xFF4000, &control)) return false;
  // Clears bits 1, 2 and 9 to 12 and sets bits 0 and 5 to 8; the other bits keep what was read. A
  // value of 0 becomes 0x01E1.
  control = uint16_t((control & ~0x1E06) | 0x01E1);
  Sc144xxWrite16(0xFF4000, control);
  // Only now does the two-bit field at bits 3 and 4, which the clocks view decodes as the PCLK
  // divider, become 1: 0x01E1 turns into 0x01E9.
  control = uint16_t((control & ~0x10) | 0x08);
  WriteInOrder({{0xFF4000, control}, {0xFF4002, 9}, {0xFF4004, 0}, {0xFF4006, 0}});
  Sc144xxWrite16(0xFF6006, 0x80);
  if (!SetSc144xxInterfaceBits(Chip)) return false;
  ClearCoreState();
  ClearInterrupts(0xFF5400);
  return Sc144xxModify16(0xFF5004, 0x10, 0);
}

bool Recipe450(uint32_t Chip) {
  Sc144xxWrite16(0xFF5000, 0xFFFF);
  Sc144xxWrite16(0xFF4018, 0x62);
  Sc144xxWrite16(0xFF4010, 0);
  Sc144xxWrite16(0xFF4010, 0);
  Sc144xxWrite16(0xFF4014, 2);
  WriteAll({0xFF4012, 0xFF4016}, 0);
  Sc144xxWrite16(0xFF400C, 9);
  Sc144xxWrite16(0xFF400E, 1);
  // As the clocks view decodes it, 0xF9 means an HCLK divider of 1, a PCLK divider of 3, and
  // SRAM1, SRAM2 and MCRAM1 on.
  Sc144xxWrite16(0xFF4000, 0xF9);
  Sc144xxWrite16(0xFF401A, 0x20);
  WriteInOrder({{0xFF4002, 9}, {0xFF4004, 0}, {0xFF4006, 0}});
  Sc144xxWrite16(0xFF6006, 0x80);
  if (!SetSc144xxInterfaceBits(Chip)) return false;
  for (uint32_t a : kChipSelectConfig) Sc144xxWrite32(a, 0);
  ClearChipSelectBases();
  ClearCoreState();
  ClearInterrupts(0xFF5400);
  return Sc144xxModify16(0xFF5004, 0x10, 0);
}

bool Recipe452(uint32_t Chip) {
  // Table order is write order. 0xFF403A is listed twice on purpose of the sequence: the repeat
  // breaks the run, so WriteInOrder sends runs of 9, 10 and 3 halfwords, then the first 0xFF403A
  // alone, then a run of 10.
  static constexpr Write kClocks[] = {
      {0xFF4000, 0x4821}, {0xFF4002, 0x0F91}, {0xFF4004, 0x90},   {0xFF4006, 0x90},
      {0xFF4008, 0x90},   {0xFF400A, 0x108},  {0xFF400C, 0x9090}, {0xFF400E, 0x20},
      {0xFF4010, 0x848},  {0xFF401C, 0x2024}, {0xFF401E, 0x2024}, {0xFF4020, 0x90},
      {0xFF4022, 0x90},   {0xFF4024, 0x41},   {0xFF4026, 0x41},   {0xFF4028, 1},
      {0xFF402A, 0x109},  {0xFF402C, 0x7B},   {0xFF402E, 0x108},  {0xFF4032, 0xAFBB},
      {0xFF4034, 1},      {0xFF4036, 1},      {0xFF403A, 0},      {0xFF403A, 0},
      {0xFF403C, 0},      {0xFF403E, 0},      {0xFF4040, 0},      {0xFF4042, 0x2FF},
      {0xFF4044, 0xC6},   {0xFF4046, 0},      {0xFF4048, 0},      {0xFF404A, 4},
      {0xFF404C, 0},
  };
  static constexpr uint32_t kChipSelectValues[] = {0x40, 0x120, 0x240, 0x120,
                                                   0x200, 0xD47, 0x1947, 0x1549};
  Sc144xxWrite16(0xFF5000, 0xFFFF);
  WriteInOrder(kClocks, std::size(kClocks));
  if (!SetSc144xxInterfaceBits(Chip)) return false;
  for (size_t i = 0; i < std::size(kChipSelectConfig); ++i)
    Sc144xxWrite32(kChipSelectConfig[i], kChipSelectValues[i]);
  ClearChipSelectBases();
  ClearCoreState();
  ClearInterrupts(0xFF5400);
  if (!Sc144xxModify16(0xFF5004, 0x10, 0)) return false;
  Sc144xxWrite16(0xFF4840, 0x030B);
  Sc144xxWrite16(0xFF4842, 0x000C);
  return true;
}

bool RecipeOlder(uint32_t Chip) {
  Sc144xxWrite16(0xFFE104, 0xFFFF);
  Sc144xxWrite16(0xFFE322, 0x12);
  SdiAccess.SdiCpuFreezeControl(1);
  Sc144xxWrite16(0xFFE102, 1);
  Sc144xxWrite16(0xFFE306, 0x80);
  if (!SetSc144xxInterfaceBits(Chip)) return false;
  Sc144xxWrite16(0xFFE130, 0);  // flash controller idle
  WriteAll({0xFFE110, 0xFFE112, 0xFFE114}, 0x40);
  Sc144xxWrite16(0xFFE122, 0x60);
  // 0xFFE116 and 0xFFE118 are the window bounds that SetupSc144xxExternalFlash writes after this
  // recipe; in this order no two neighbours are adjacent, so six single writes result.
  WriteAll({0xFFE116, 0xFFE11A, 0xFFE11E, 0xFFE118, 0xFFE11C, 0xFFE120}, 0);
  ClearCoreState();
  Sc144xxWrite16(0xFFE202, 0xFFFF);
  WriteAll({0xFFE204, 0xFFE206, 0xFFE208}, 0);
  Sc144xxWrite16(0xFFE106, 0xFFFF);
  Sc144xxWrite16(0xFFE108, 0);
  return true;
}

}  // namespace

void SetSc144xxMemConfig(uint32_t Chip, bool Internal, bool Rom) {
  // Parts of set N other than 488 get no write at all. Rom wins when both flags are true.
  if (Sc144xxInSetN(Chip) && Chip != 488) return;
  Sc144xxWrite16(0xFFE124, Rom ? 0x600 : Internal ? 0x18 : 0x38);
}

bool SetSc144xxInterfaceBits(uint32_t Chip) {
  // The tests run from the top and the first match decides; chip 0 falls through to the last line.
  if (Chip >= 470 && Chip <= 479) return Set16(0xFFE012, 1);
  if (Chip == 452) return Set16(0xFF4812, 1);
  if (Sc144xxInSetP(Chip) || Chip == 450) return Set16(0xFF4812, 1) && Set16(0xFF4814, 0x40);
  if (Chip >= 430 && Chip <= 439) return Set16(0xFFE012, 0x1001) && Set16(0xFFE01E, 4);
  return Set16(0xFFE07A, 1);
}

bool SetupSc144xxClocks(uint32_t Chip, bool Internal, bool Rom) {
  SetSc144xxMemConfig(Chip, Internal, Rom);
  if (Sc144xxInSetP(Chip)) return RecipeP(Chip);
  if (Chip == 450) return Recipe450(Chip);
  if (Chip == 452) return Recipe452(Chip);
  return RecipeOlder(Chip);
}

bool SetSc144xxFlashFrequency(bool Internal) { return SetupSc144xxClocks(GetSc144xxChip(false), Internal, false); }

uint32_t Sc144xxChipSelectSizeCode(uint64_t Size) {
  uint32_t n = 1;
  // 64-bit steps: an area of 2 GB or more must not shift the 64 KB unit out of range.
  while ((uint64_t(0x10000) << (n - 1)) <= Size && n < 255) ++n;
  // The 0x40 puts 2 into bits 5 to 7, the type the clocks view shows as FLASH. A Size of 0x10000
  // gives n = 2 and so 0x42.
  return 0x40 | (n & 0x1F);
}

void SetupSc144xxExternalFlash(ZvMap* Map) {
  if (!Map || Map->Type != MapTypeSc144xxExt) return;
  const uint32_t chip = GetSc144xxChip(false);
  // P parts get the clocks only. After a failed recipe the bus registers are left alone.
  if (!SetupSc144xxClocks(chip, false, false) || Sc144xxInSetP(chip)) return;
  const uint32_t start = Map->Start.Address, end = Map->End.Address;
  if (Sc144xxInSetE(chip)) {
    // End is inclusive. The sum is 64 bits wide so that an area over the whole 32-bit space gives
    // 0x100000000 and not 0.
    uint64_t size = uint64_t(end) - start + 1;
    if (size < 0x10000) size = 0x10000;
    // Pin modes: mode << 8 | function.
    Sc144xxWrite16(0xFF4856, 0x032C);
    WriteAll({0xFF48AE, 0xFF48B0, 0xFF48B2}, 0x031C);
    struct Pin {
      uint64_t Above;
      uint32_t Address;
    };
    static constexpr Pin kAddressPins[] = {
        {0x10000, 0xFF48B4},  {0x20000, 0xFF4870},  {0x40000, 0xFF4872},  {0x80000, 0xFF4874},
        {0x100000, 0xFF4876}, {0x200000, 0xFF4878}, {0x400000, 0xFF487A}, {0x800000, 0xFF487C},
    };
    // A pin is switched only when the area is larger than its limit: 0x200000 bytes switch the
    // five pins from 0xFF48B4 to 0xFF4876.
    for (const Pin& p : kAddressPins)
      if (size > p.Above) Sc144xxWrite16(p.Address, 0x031C);
    Sc144xxWrite32(0xFF0014, start);
    Sc144xxWrite32(0xFF0054, Sc144xxChipSelectSizeCode(size));
    return;
  }
  // The window is in 4 KB units with an exclusive end: 0x10000 to 0x4FFFF gives 0x10 and 0x50.
  Sc144xxWrite16(0xFFE116, uint16_t(start >> 12));
  Sc144xxWrite16(0xFFE118, uint16_t((uint64_t(end) + 1) >> 12));
}

void InitSc144xxMemoryInterface() {
  const uint32_t chip = GetSc144xxChip(false);
  for (ZvMap* map : MapRegistry) {
    // Areas of other types are passed over; without an SC144xx area nothing is written.
    switch (map->Type) {
      case MapTypeSc144xxInt:
        // The configuration is written only once the interface bits are set, and only on the parts
        // SetSc144xxMemConfig would write it for.
        if (SetSc144xxInterfaceBits(chip) && (!Sc144xxInSetN(chip) || chip == 488)) Sc144xxWrite16(0xFFE124, 0x18);
        return;
      case MapTypeSc144xxExt: SetupSc144xxExternalFlash(map); return;
      case MapTypeSc144xxRom: SetSc144xxMemConfig(chip, false, true); return;
      case MapTypeSc144xxSpi: (void)SetSc144xxInterfaceBits(chip); return;
      default: break;
    }
  }
}

ZV_COMPONENT(Sc144xxClockSetup, kLayerViews) {
  MonitorSeams.SetupSc144xxExternalFlash = &SetupSc144xxExternalFlash;
  AddCommandHandler("!8fe", [](const ZvCommandArgs&) {
    if (!RefuseWithoutSc144xxChip()) SetSc144xxFlashFrequency(false);
  });
  AddCommandHandler("!8fi", [](const ZvCommandArgs&) {
    if (!RefuseWithoutSc144xxChip()) SetSc144xxFlashFrequency(true);
  });
}
