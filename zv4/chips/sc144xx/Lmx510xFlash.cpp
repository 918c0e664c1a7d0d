#include "Lmx510xFlash.h"

#include <cstring>
#include <string>

#include "Clock.h"
#include "CpuHooks.h"
#include "DebugTrace.h"
#include "RunControl.h"
#include "Sc144xxChip.h"
#include "Sc144xxMaps.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvErase.h"
#include "ZvHelpers.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvWidgets.h"

namespace {
constexpr uint32_t kFlashSize = 0x40000;
constexpr uint32_t kClockPin = 0xFFF910, kEnv = 0xFFF914, kInfoAddress = 0xFFF940,
                   kInfoData = 0xFFF942, kOpen0 = 0xFFF944, kOpen1 = 0xFFF946, kControl = 0xFFF94C,
                   kStatus = 0xFFF94E;
constexpr uint32_t kProtectionWordAddress = 0xFE;

uint32_t Erased[8];  // one bit per 1 KB page of the 256 KB

// Timing bytes of the clock settings, for 0xFFF950 to 0xFFF962.
constexpr uint8_t kTimings[5][10] = {
    {0x01, 0x14, 0x28, 0x0E, 0x13, 0xC3, 0xC3, 0x14, 0x32, 0x04},
    {0x02, 0x14, 0x28, 0x0E, 0x12, 0xC3, 0xC3, 0x14, 0x32, 0x04},
    {0x03, 0x14, 0x28, 0x0E, 0x12, 0xC3, 0xC3, 0x14, 0x32, 0x04},
    {0x03, 0x19, 0x32, 0x11, 0x18, 0xF4, 0xF4, 0x19, 0x3E, 0x05},
    {0x04, 0x18, 0x30, 0x10, 0x17, 0xEA, 0xEA, 0x18, 0x3C, 0x05},
};

const char* const kEnvNames[8] = {
    "  Development System (DEV)\n", "  Reserved\n",
    "  In-System-Programming (ISP)\n", "  External ROM enabled (ERE)\n",
    "  Flash Memory Test Mode (PROG)\n", "  Synch/Scan Test Mode (TEST)\n",
    "  In-System-Programming (ISP)\n", "  Internal ROM Enabled (IRE)\n",
};

// Each answers whether every one of its register writes was confirmed (all are tried).
bool OpenFlash() {
  const bool open0 = Sc144xxWrite16(kOpen0, 0xFFFF), open1 = Sc144xxWrite16(kOpen1, 0xFFFF);
  return Sc144xxWrite8(kControl, 0x22) && open0 && open1;
}
bool CloseFlash() {
  const bool open0 = Sc144xxWrite16(kOpen0, 0), open1 = Sc144xxWrite16(kOpen1, 0);
  return Sc144xxWrite8(kControl, 0) && open0 && open1;
}

// False, with the line, when the word could not be read: nothing is built on it.
bool ReadProtectionWord(uint16_t* Word) {
  Sc144xxWrite16(kInfoAddress, kProtectionWordAddress);
  const bool read = Sc144xxRead16Checked(kInfoData, Word);
  Sc144xxWrite16(kInfoAddress, 0);
  return read;
}

void PrintSuspicious(uint16_t Word) { ZvPrint("Suspicious protection word 0x%04X (update cancelled).\n", Word); }

// Reads a byte at each 1 KB step of the first 8 KB through the memory maps.
void TouchFlashPages() {
  for (uint32_t a = 0; a <= 0x1C00; a += 0x400) {
    uint8_t byte;
    ReadTargetMemory(int32_t(CodeSpace), a, &byte, 1);
  }
}

// Waits while Bits of the status are set, at most Ms; false on time-out.
bool WaitStatusClear(uint8_t Bits, uint32_t Ms) {
  const uint32_t start = zvclock::TickCountMs();
  for (;;) {
    uint32_t status = 0;
    if (Sc144xxPollRead(kStatus, 1, &status) && !(status & Bits)) return true;  // a status read
    if (zvclock::TickCountMs() - start >= Ms) return false;
  }
}

// The part check of the flash commands that needs no write: a CR16C over SDI+ that is no
// SC144xx (whose identification digits would say so). True after the refusal's line.
bool NoLmx510xHere() {
  if (RefuseWithoutLmx510x()) return true;
  if (const uint32_t chip = GetSc144xxChip(false)) {
    PrintNotAvailableOnChip(chip);
    return true;
  }
  return false;
}

// The LMX510x found by its RAM (DetectLmx510xChip puts back what it probes; the core must be
// halted for that), else the line that says what stays as it was.
bool Lmx510xFound(const char* Unchanged) {
  if (SdiAccess.SdiEnable) SdiAccess.SdiEnable();
  const uint32_t chip = DetectLmx510xChip();
  if (chip == 1 || chip == 2) return true;
  ZvPrint("Error: No LMX510x found on this part; %s.\n", Unchanged);
  return false;
}

// Information block 1 erased and written again with the new word.
constexpr uint32_t kInfoBlockBytes = 128;
}  // namespace

void ClearLmx510xErasedPages() { std::memset(Erased, 0, sizeof Erased); }

uint16_t Lmx510xProtectionWord(uint16_t Current, uint32_t BootSize, bool EmptyBits, int32_t Isp) {
  uint16_t word = kLmxSaneBits;
  word |= uint16_t((15 - (BootSize + 511) / 512) & 0xF);
  if (EmptyBits) word |= 0x70;
  uint16_t isp = Current & 0x380;
  if (Isp == 0)
    isp = 0x380;
  else if (Isp != -1)
    isp = 0;
  return uint16_t(word | isp);
}

void SetLmx510xFrequency(uint32_t Setting) {
  if (CpuHooks.CpuIsRunning && CpuHooks.CpuIsRunning()) {
    ResetTarget(7, false);
    if (CpuHooks.CpuShowRegisters) CpuHooks.CpuShowRegisters(0);
  }
  TouchFlashPages();
  if (Setting >= 5) return;
  Sc144xxWrite8(kClockPin, 0x94);
  Sc144xxWrite8(0xFFF900, 0);
  Sc144xxWrite8(0xFFFC42, 0x40);
  Sc144xxWrite8(0xFFFC40, 0x3A);
  Sc144xxWrite8(0xFFFC60, Setting == 0 ? 1 : 0);
  for (uint32_t a = 0xFFF902; a <= 0xFFF908; a += 2) Sc144xxWrite16(a, 0x0E80);
  const uint8_t* row = kTimings[Setting];
  for (uint32_t i = 0; i < 10; ++i) {
    Sc144xxWrite8(0xFFF950 + 2 * i, row[i]);
    if (0xFFF950 + 2 * i == 0xFFF95A) Sc144xxWrite8(0xFFF95C, row[i]);
  }
  for (int reg = 17; reg <= 19; ++reg) SdiAccess.SdiWriteCpuReg(reg, 0);
  Sc144xxWrite16(0xFFFE0E, 0);
  Sc144xxWrite16(0xFFFE10, 0);
  Sc144xxWrite8(kStatus, 0xFF);
}

uint32_t DetectLmx510xChip() {
  auto holds = [](uint32_t Address) {
    const uint32_t pattern = 0xDEADBEEF;
    uint32_t saved = 0, back = 0;
    // The place keeps its contents: what could not be read is not written over.
    if (SdiAccess.SdiReadMem(Address, &saved, 4) != 0) return false;
    SdiAccess.SdiWriteMem(Address, &pattern, 4);
    const bool read = SdiAccess.SdiReadMem(Address, &back, 4) == 0;
    SdiAccess.SdiWriteMem(Address, &saved, 4);
    return read && back == pattern;
  };
  const bool at5100 = holds(0xEC000), at5102 = holds(0xE4000), atZero = holds(0);
  return atZero ? 3 : at5102 ? 2 : at5100 ? 1 : 0;
}

bool Lmx510xWaitFlashReady() {
  const uint32_t start = zvclock::TickCountMs();
  for (;;) {
    // A status that could not be read is neither an error nor ready: the wait goes on.
    uint32_t status = 0;
    if (Sc144xxPollRead(kStatus, 1, &status)) {
      if (status & 0x03) break;
      if (!(status & 0x04)) return true;
    }
    if (zvclock::TickCountMs() - start >= 200) break;
  }
  DebugPrint("Zv4: Lmx5100WaitFlashReady timeout.\n");
  return false;
}

bool Lmx510xErasePage(int32_t, uint32_t Address, uint32_t) {
  // A control register that could not be read is not switched to erase: no page erased.
  if (!Sc144xxModify8(kControl, 0x20, 0x40)) return false;
  Sc144xxWrite16(Address, 0xFFFF);
  const bool ok = Lmx510xWaitFlashReady();
  return Sc144xxModify8(kControl, 0x40, 0x20) && ok;
}

bool Lmx510xErasePages(int32_t Space, uint32_t Address, uint32_t Size, Lmx510xEraseFn EraseFn) {
  uint32_t last = zvclock::TickCountMs();
  uint32_t offset = Address;
  bool result = true;
  while (offset < kFlashSize) {
    const uint32_t left = 0x400 - (offset & 0x3FF);
    if (zvclock::TickCountMs() - last >= 3000) {
      ZvPrint("Erasing %08X (page %02X) remaining %X bytes max %03X\n", offset, offset >> 10, Size, left);
      ZvProcessEvents();
      last = zvclock::TickCountMs();
    }
    uint32_t& word = Erased[offset >> 15];
    const uint32_t bit = uint32_t(1) << ((offset >> 10) & 31);
    if (!(word & bit)) {
      word |= bit;
      result = EraseFn(Space, offset, left);
      if (!result) {
        ZvPrint("LMX5100 indicated erase error for page %08X.\n", offset & ~0x3FFu);
        return false;
      }
    }
    if (Size <= left) break;
    offset += left;
    Size -= left;
  }
  return result;
}

bool Lmx510xEraseInfoBlock(uint32_t Block) {
  if (!Sc144xxModify8(kControl, 0x20, 0x80)) return false;
  Sc144xxWrite16(kInfoAddress, Block ? 0x80 : 0);
  Sc144xxWrite16(kInfoData, 0x00FF);
  const uint32_t start = zvclock::TickCountMs();
  bool ok;
  for (;;) {
    uint32_t status = 0;
    const bool read = Sc144xxPollRead(kStatus, 1, &status);  // not read: neither error nor done
    if (read && (status & 0x01)) {
      ZvPrint("LMX5100 indicated erase error for information block %u.\n", Block);
      ok = false;
      break;
    }
    if (read && !(status & 0x04)) {
      ok = true;
      break;
    }
    if (zvclock::TickCountMs() - start >= 2000) {
      ZvPrint("Erase information block timeout.\n");
      ok = false;
      break;
    }
  }
  // The bit this erase set goes again, as the page erase clears its own.
  return Sc144xxModify8(kControl, 0x80, 0x20) && ok;
}

bool Lmx510xInfoBlockAccess(bool Read, uint32_t Block, uint16_t Words[64]) {
  const uint32_t base = Block ? 0x80 : 0;
  for (uint32_t i = 0; i < 64; ++i) {
    Sc144xxWrite16(kInfoAddress, base + 2 * i);
    if (Read) {
      uint32_t word = 0;
      if (!Sc144xxPollRead(kInfoData, 2, &word)) return false;  // the rest is not read either
      Words[i] = uint16_t(word);
      continue;
    }
    Sc144xxWrite16(kInfoData, Words[i]);
    if (!WaitStatusClear(0x08, 1000)) ZvPrint("LMX5100 information block write timeout (%08X).\n", base + 2 * i);
  }
  if (Read) return true;
  if (!WaitStatusClear(0x04, 1000)) ZvPrint("LMX5100 information block write timeout.\n");
  uint32_t status = 0;
  if (!Sc144xxPollRead(kStatus, 1, &status)) {
    ZvPrint("Cannot read the LMX5100 status: the information block write is not confirmed.\n");
    return false;
  }
  if (status & 0x02) ZvPrint("LMX5100 indicated program error.\n");
  return !(status & 0x02);
}

bool Lmx5100SetProtectionWord(uint32_t BootSize, bool EmptyBits, int32_t Isp, bool* Written) {
  if (Written) *Written = false;
  // A size the field cannot hold would wrap to another boot area.
  if (BootSize > kLmx510xBootMax) return false;
  uint16_t old = 0;
  if (!ReadProtectionWord(&old)) return false;
  DebugPrint("Zv4: Lmx5100SetProtectionWord: oldr=%04X\n", old);
  // A suspicious word is refused before the clock is touched.
  if (!Lmx510xWordSane(old)) {
    PrintSuspicious(old);
    return false;
  }
  const uint16_t word = Lmx510xProtectionWord(old, BootSize, EmptyBits, Isp);
  DebugPrint("Zv4: Lmx5100SetProtectionWord: newr=%04X\n", word);
  if (word == old) {
    DebugPrint("Zv4: Lmx5100SetProtectionWord: No change.\n");
    return false;
  }
  SetLmx510xFrequency(3);
  // The block is erased and written again with its words: only words that were read.
  uint16_t block[64];
  const ProbeCallWatch read;
  if (!Lmx510xInfoBlockAccess(true, 1, block) || read.Failed()) {
    ZvPrint("Cannot read LMX5100 information block 1 (the target did not answer); the protection word is unchanged.\n");
    return false;
  }
  if (!Lmx510xWordSane(block[63])) {
    PrintSuspicious(block[63]);
    return false;
  }
  block[63] = word;
  // The block is written again only once its erase went through: a block that did not
  // erase keeps its words.
  if (!Lmx510xEraseInfoBlock(1)) return false;
  OpenFlash();
  const bool written = Lmx510xInfoBlockAccess(false, 1, block);  // its lines said what went wrong
  CloseFlash();
  if (Written) *Written = written;
  DebugPrint("Zv4: Lmx5100SetProtectionWord: %s.\n", written ? "Updated" : "Erased, not written");
  return true;
}

bool Lmx510xClearEmptyBits() {
  uint16_t word = 0;
  if (!ReadProtectionWord(&word)) return FailMapStep("the protection word could not be read; its empty bits are left");
  if (!Lmx510xWordSane(word)) {
    PrintSuspicious(word);  // a word of another layout is left as it is: said, and no failure of ours
    return true;
  }
  bool written = true;
  if (word & 0x70)
    written = Sc144xxWrite16(kInfoAddress, kProtectionWordAddress) &&
              Sc144xxWrite16(kInfoData, uint16_t(word & ~0x70));  // programming clears bits
  const bool closed = Sc144xxWrite16(kInfoAddress, 0);
  if (!written) return FailMapStep("the protection word's empty bits were not cleared (a write was not confirmed)");
  if (!closed) return FailMapStep("the information block's address register was not put back");
  return true;
}

void EraseLmx510xFlash() {
  EraseCommand job("LMX5100 program flash");
  if (!job.Begin(NoLmx510xHere, [] { return !Lmx510xFound("nothing was erased"); })) return;
  ZvPrint("Erasing LMX5100 program flash\n");
  uint32_t env = 0;
  if (!Sc144xxPollRead(kEnv, 1, &env))
    ZvPrint("\nWARNING: ENV could not be read, LMX5100 internal flash may not be accessible.\n\n");
  else if ((env & 7) != 7)
    ZvPrint("\nWARNING: ENV is not IRE, LMX5100 internal flash may not be accessible.\n\n");
  SetLmx510xFrequency(3);
  OpenFlash();
  ClearLmx510xErasedPages();
  const bool erased = Lmx510xErasePages(1, 0, kFlashSize, Lmx510xErasePage);
  // A page the part did not erase leaves the flash as it is: no new protection word, and
  // no "Done" for an erase that did not happen.
  if (erased) {
    job.Erased({1, 0}, kFlashSize);
    if (Lmx5100SetProtectionWord(0, true, 0)) job.ErasedBlock("information block 1", kInfoBlockBytes);
  }
  CloseFlash();
  job.End(erased);
}

void EraseLmx510xInfoBlocks() {
  EraseCommand job("LMX5100 information blocks");
  if (!job.Begin(NoLmx510xHere, [] { return !Lmx510xFound("nothing was erased"); })) return;
  ZvPrint("Erasing LMX5100 information blocks\n");
  SetLmx510xFrequency(3);
  OpenFlash();
  bool erased = true;
  for (uint32_t block = 0; block < 2 && erased; ++block) {
    erased = Lmx510xEraseInfoBlock(block);
    if (erased) job.ErasedBlock("information block " + std::to_string(block), kInfoBlockBytes);
  }
  CloseFlash();
  job.End(erased);
}

void EnableLmx510xClockOutput() {
  if (Sc144xxModify8(kClockPin, 0, 0x04)) ZvPrint("LMX5100 clock output on ENV1.\n");
}

void DisplayLmx510xProtectionWord() {
  if (SdiAccess.SdiEnable) SdiAccess.SdiEnable();
  TouchFlashPages();
  ZvPrint("Detected chip:\n");
  switch (DetectLmx510xChip()) {
    case 1: ZvPrint("  LMX5100\n"); break;
    case 2: ZvPrint("  LMX5102\n"); break;
    default: ZvPrint("  Unknown or detection failed.\n"); break;
  }
  uint16_t w = 0;
  if (!ReadProtectionWord(&w)) return;
  const uint32_t boot = (15 - (w & 0xF)) * 512;
  ZvPrint("Flash protection word: %04X\n", w);
  ZvPrint("  Boot area.......: %u bytes (code area start at 0x%04X)\n", boot, boot);
  ZvPrint("  Empty bits......: 0x%X\n", (w >> 4) & 7);
  ZvPrint("  In-system prog..: 0x%X\n", (w >> 7) & 7);
  ZvPrint("  Read protection.: 0x%X\n", (w >> 10) & 7);
  ZvPrint("  Write protection: 0x%X\n", (w >> 13) & 7);
  Sc144xxWrite16(kInfoAddress, 0);
  uint32_t env = 0;
  ZvPrint("Environment:\n");
  if (!Sc144xxPollRead(kEnv, 1, &env)) {
    ZvPrint("  ENV2..0: ??\n");  // no start mode told from a fill
    return;
  }
  env &= 7;
  ZvPrint("  ENV2..0: 0x%X\n", env);
  ZvPrint("%s", kEnvNames[env]);
  if (env != 7 && env != 3) return;
  const uint32_t isp = (w >> 7) & 7, area = w & 0xF;
  const bool fromCodeArea = isp != 0 && area != 15;
  if ((w >> 4) & 7) {
    ZvPrint(fromCodeArea ? "LMX5100 starts in ISP mode from address 0\n"
                         : "LMX5100 starts in ISP mode and is kept in it's reset state\n");
  } else if (fromCodeArea) {
    ZvPrint("LMX5100 starts in IRE/ERE mode from Code Area start address (0x%X)\n", boot);
  } else {
    ZvPrint("LMX5100 starts in IRE/ERE mode from address 0\n");
  }
}

bool ZvLmx510xIntMap::Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity*) {
  switch (Code) {
    case MapOpen: {
      // On a part that is no LMX510x the monitor start refuses the area (it has no monitor
      // there) before the clock set-up writes the LMX510x's registers.
      if (!MonitorKeyOf(this).Chip) return ZvMonStart(this, &Geometry->WriteChunk);
      ClearLmx510xErasedPages();
      SetLmx510xFrequency(3);
      if (!OpenSc144xxMonitorArea(this, Geometry, 2, false)) return false;
      return true;
    }
    case MapEraseEnd:
    case MapWriteEnd:
      return !Monitor.Running || ZvMonWaitIdle();
    case MapDone: {
      const bool answered = !Monitor.Running || ZvMonWaitIdle();
      if (!answered && !*ZvMonFailure()) FailMapStep("the flash monitor did not answer its last command");
      const bool opened = OpenFlash() || FailMapStep("the flash was not opened for the protection word");
      const bool cleared = opened && Lmx510xClearEmptyBits();
      const bool closed = CloseFlash() || FailMapStep("the flash was not closed again");
      ZvMonStop();
      return answered && cleared && closed;
    }
    case MapVerifyBytesBegin:
    case MapAborted:
      ZvMonStop();
      return true;
    default:
      return true;
  }
}

bool ZvLmx510xIntMap::Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t) {
  return Lmx510xErasePages(Space, Address, Size, ZvMonEraseSector);
}

ZV_COMPONENT(Lmx510xFlash, kLayerViews) {
  MapSetBuilder(MapTypeLmx510xInt, BuildSc144xxMap<ZvLmx510xIntMap>);
  MonitorSeams.SetLmx510xClock = [](ZvMap*) { SetLmx510xFrequency(3); };
  // Each refuses, in one line, a part of another family and a target it cannot change.
  AddCommandHandler("xp", [](const ZvCommandArgs&) {
    if (!RefuseWithoutLmx510x()) DisplayLmx510xProtectionWord();
  });
  // "xb": refused, before any register of the part is written, for a boot area the word
  // cannot hold, on a part that is no LMX510x and while the core runs (the update erases
  // information block 1, as the erase commands do); the note follows that erase only and
  // says what it erased.
  AddCommandHandler("xb", [](const ZvCommandArgs& Args) {
    const uint32_t boot = ArgNumber(Args, 0);
    if (boot > kLmx510xBootMax) {
      ZvPrint("Error: Boot area size 0x%X is above 0x%X (%u bytes); the protection word is unchanged.\n", boot,
              kLmx510xBootMax, kLmx510xBootMax);
      return;
    }
    if (EraseRefused("LMX5100 information block 1", NoLmx510xHere,
                     [] { return !Lmx510xFound("the protection word is unchanged"); }))
      return;  // after its line
    EnablePolls(false);
    bool written = false;
    const bool erased =
        Lmx5100SetProtectionWord(boot, ArgNumber(Args, 1) != 0, int32_t(ArgNumber(Args, 2)), &written);
    EnablePolls(true);
    DisplayLmx510xProtectionWord();
    if (erased && written)
      ZvPrint("\nNOTE: Information block 1 (%u bytes) was erased and written again with the new protection word; "
              "the program flash was not erased.\n", kInfoBlockBytes);
    else if (erased)
      ZvPrint("\nNOTE: Information block 1 (%u bytes) was erased, but writing it again was not confirmed: check the "
              "protection word above; the program flash was not erased.\n", kInfoBlockBytes);
  });
  AddCommandHandler("xe", [](const ZvCommandArgs&) { EraseLmx510xFlash(); });
  AddCommandHandler("xi", [](const ZvCommandArgs&) { EraseLmx510xInfoBlocks(); });
  AddCommandHandler("!xf", [](const ZvCommandArgs& Args) {
    if (!RefuseWithoutLmx510x()) SetLmx510xFrequency(ArgNumber(Args, 0));
  });
  AddCommandHandler("!xc", [](const ZvCommandArgs&) {
    if (!RefuseWithoutLmx510x()) EnableLmx510xClockOutput();
  });
}
