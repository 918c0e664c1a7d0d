#include "Sc144xxIntFlash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Clock.h"
#include "Sc144xxChip.h"
#include "Sc144xxClockSetup.h"
#include "Sc144xxMaps.h"
#include "TargetAccess.h"
#include "ZvErase.h"
#include "ZvHelpers.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvWidgets.h"

Sc144xxErasedPages Sc144xxErased{};

namespace {
constexpr uint32_t kReportMs = 2000;
constexpr uint32_t kReadyTimeoutMs = 1000;

// The marker fields of information block 1.
constexpr uint16_t kFprogProgrammed = 0x5070;          // "p", "P"
constexpr uint32_t kFtrueFsize = 0x00085A7A;           // "z", "Z", 8 Mbit
constexpr uint32_t kFprogProgrammedF = 0x00005070;

void Put16(uint8_t* P, uint16_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
}
void Put32(uint8_t* P, uint32_t V) {
  Put16(P, uint16_t(V));
  Put16(P + 2, uint16_t(V >> 16));
}

uint32_t CurrentChip() { return GetSc144xxChip(false); }
Sc144xxFlashLayout CurrentLayout() { return Sc144xxFlashLayoutOf(CurrentChip()); }

// The ready wait of the chip group, with its time-out text for the end of a sequence.
bool WaitReady(const Sc144xxFlashLayout& L, uint32_t Mask) {
  return L.SetF ? Sc14480WaitFlashReady(Mask) : WaitFlashReady(Mask);
}
bool WaitWriteDisabled(const Sc144xxFlashLayout& L) {
  if (WaitReady(L, 0x100)) return true;
  ZvPrint(L.SetF ? "SC14480: Flash write disable timeout.\n" : "SC144xx: Flash write disable timeout.\n");
  return FailMapStep("the flash controller did not end its write");
}
// The controller's mode register written: false, named, when the write was not confirmed.
bool SetController(const Sc144xxFlashLayout& L, uint16_t Mode) {
  if (Sc144xxWrite16(L.Controller, Mode)) return true;
  char text[80];
  std::snprintf(text, sizeof text, "the flash controller at %06X did not take mode %04X", L.Controller, Mode);
  return FailMapStep(text);
}

bool PollController(uint32_t Controller, uint32_t Mask, const char* Timeout) {
  const uint32_t start = zvclock::TickCountMs();
  for (;;) {
    uint32_t control = 0;
    if (Sc144xxPollRead(Controller, 2, &control) && (control & Mask) == 0) return true;
    if (zvclock::TickCountMs() - start >= kReadyTimeoutMs) {
      ZvPrint("%s", Timeout);
      return false;
    }
  }
}

bool HostPageEraser(int32_t Space, uint32_t Address, uint32_t) { return EraseSc144xxPageByHost(Space, Address); }

// The marker fields of information block 1 lie in its first bytes.
constexpr uint32_t kInfoMarkerBytes = 16;
}  // namespace

Sc144xxFlashLayout Sc144xxFlashLayoutOf(uint32_t Chip) {
  if (Sc144xxInSetF(Chip)) return {0xFF7400, 0xF0000, 0xA0000, 0x800, true};
  return {0xFFE130, 0x80000, 0x100000, 0x100, false};
}

void ClearSc144xxErasedPages() { std::memset(Sc144xxErased.Bits, 0, sizeof Sc144xxErased.Bits); }

bool WaitFlashReady(uint32_t Mask) {
  return PollController(0xFFE130, Mask, "SC144xx: WaitFlashReady: timeout.\n");
}

bool Sc14480WaitFlashReady(uint32_t Mask) {
  return PollController(0xFF7400, Mask, "Sc14480WaitFlashReady: timeout.\n");
}

bool EraseSc144xxPages(int32_t Space, uint32_t Address, uint32_t Size, const Sc144xxPageEraser& Eraser) {
  uint32_t last = zvclock::TickCountMs();
  uint32_t offset = Address - Sc144xxErased.Base;
  for (;;) {
    const uint32_t left = 0x400 - (offset & 0x3FF);
    if (zvclock::TickCountMs() - last >= kReportMs) {
      ZvPrint("Erasing %08X (page %02X) remaining %X bytes max %03X\n", Sc144xxErased.Base + offset,
              offset >> 10, Size, left);
      ZvProcessEvents();
      last = zvclock::TickCountMs();
    }
    const uint32_t word = offset >> 15, bit = uint32_t(1) << ((offset >> 10) & 31);
    bool erase = true;
    if (word < 32) {
      erase = !(Sc144xxErased.Bits[word] & bit);
      Sc144xxErased.Bits[word] |= bit;
    }
    // The eraser gets the rest of this page only: the pages after it come in turn.
    if (erase && !Eraser(Space, Sc144xxErased.Base + offset, std::min(Size, left))) return false;
    // What is left lies in this page: done.
    if (Size <= left) return true;
    offset += left;
    Size -= left;
  }
}

bool EraseSc144xxPageByHost(int32_t, uint32_t Address) {
  const Sc144xxFlashLayout L = CurrentLayout();
  // A controller that could not be read is not switched to erase: no page erased.
  if (!Sc144xxModify16(L.Controller, 0x1, 0x2)) return false;
  bool ok;
  if (L.SetF) {
    Sc144xxWrite32(0xF5554, 0xAAAAAAAA);
    Sc14480WaitFlashReady(0x20);
    Sc144xxWrite32(0xFAAA8, 0x55555555);
    Sc14480WaitFlashReady(0x20);
    Sc144xxWrite32(Address, 0xFFFFFFFF);
    ok = Sc14480WaitFlashReady(0x20);
  } else {
    Sc144xxWrite16(0x85554, 0xAAAA);
    WaitFlashReady(0x20);
    Sc144xxWrite16(0x8AAAA, 0x5555);
    WaitFlashReady(0x20);
    Sc144xxWrite16(Address, 0xFFFF);
    ok = WaitFlashReady(0x20);
  }
  return Sc144xxModify16(L.Controller, 0x2, 0x1) && ok;
}

bool WriteSc144xxFlashByHost(int32_t, uint32_t Address, const uint8_t* Data, uint32_t Length) {
  const Sc144xxFlashLayout L = CurrentLayout();
  // Nothing is written behind a mode the controller did not take or a piece that was not
  // confirmed; the controller is put back to idle either way.
  bool ok = SetController(L, Sc144xxErased.InfoBlockMode ? 0x00CD : 0x000D);
  const int width = Sc144xxErased.InfoBlockMode ? 2 : 4;
  while (ok && Length) {
    AccessSplit piece;
    SplitAlignedAccess(&piece, Address, Length, width);
    uint32_t n;
    uint32_t status;
    if (piece.Words) {
      n = piece.Words * 4;
      status = SdiAccess.SdiWriteMem(Address, Data, n);
    } else if (piece.Halfwords) {
      n = 2;
      status = SdiAccess.SdiWriteMem(Address, Data, 2);
    } else {
      // One byte: written as the halfword that holds it, with 0xFF in the other half, which
      // programming leaves unchanged.
      n = 1;
      const uint8_t pair[2] = {Address & 1 ? uint8_t(0xFF) : Data[0], Address & 1 ? Data[0] : uint8_t(0xFF)};
      status = SdiAccess.SdiWriteMem(Address & ~1u, pair, 2);
    }
    if (status != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "the write of %06X..%06X was not confirmed (status %u)", Address,
                    Address + Length - 1, status);
      ok = FailMapStep(text);
    }
    Address += n;
    Data += n;
    Length -= n;
  }
  ok = WaitWriteDisabled(L) && ok;
  return SetController(L, 0) && ok;
}

bool ReadSc144xxInfoBlock1(uint32_t Chip, uint8_t* Buffer, uint32_t Length) {
  const bool f = Chip >= 480 && Chip <= 482;
  const uint32_t controller = f ? 0xFF7400 : 0xFFE130;
  // The block shows only once the controller was switched to it.
  if (!Sc144xxModify16(controller, 0, 0x80)) return false;
  const bool ok = SdiAccess.SdiReadMem(f ? 0xF0000 : 0x80000, Buffer, Length) == 0;
  return Sc144xxModify16(controller, 0x80, 0) && ok;
}

bool RewriteSc144xxInfoBlock1(bool Erased, bool ControllerIdle, bool* BlockErased) {
  if (BlockErased) *BlockErased = false;
  const uint32_t chip = CurrentChip();
  const Sc144xxFlashLayout L = Sc144xxFlashLayoutOf(chip);
  // A controller that did not end its write, or did not go idle, is not asked for the block:
  // the markers stay as they are.
  if (!ControllerIdle && !(WaitWriteDisabled(L) && SetController(L, 0))) return false;
  Sc144xxErased.Base = 0;

  // The controller is idle (0): the block is selected by a plain write. The marker fields
  // come first; the rest of the block is read only when the block must be erased (erasing
  // without it would lose its other bytes, the boot settings).
  if (!SetController(L, 0x80)) return false;
  std::vector<uint8_t> image(L.InfoImageSize, 0xEE);
  bool read = SdiAccess.SdiReadMem(L.ProgramStart, image.data(), kInfoMarkerBytes) == 0;
  std::vector<uint8_t> current = image;
  if (L.SetF) {
    Put32(&image[4], Erased ? 0xFFFFFFFF : kFprogProgrammedF);
    Put32(&image[8], 0xFFFFFFFF);
    Put32(&image[12], 0xFFFFFFFF);
  } else {
    Put16(&image[2], Erased ? 0xFFFF : kFprogProgrammed);
    Put32(&image[8], kFtrueFsize);
  }
  // Markers that only clear bits are programmed in place, halfword by halfword, and the
  // block is not erased: its other bytes are never at stake, and a block that already
  // says so is left alone. A bit that must go from 0 to 1 needs the erase and the rewrite.
  bool inPlace = true;
  for (uint32_t i = 0; i < kInfoMarkerBytes; ++i) inPlace = inPlace && (current[i] & image[i]) == image[i];
  if (read && !inPlace) {
    const uint32_t rest = L.InfoImageSize - kInfoMarkerBytes;
    read = SdiAccess.SdiReadMem(L.ProgramStart + kInfoMarkerBytes, &image[kInfoMarkerBytes], rest) == 0;
    std::copy_n(&image[kInfoMarkerBytes], rest, &current[kInfoMarkerBytes]);
  }
  // A write behind the read sets the controller's program mode itself; else it goes idle.
  const bool idle = (read && image != current) || SetController(L, 0);
  if (!read) {
    ZvPrint("SC144xx: Cannot read information block 1; it is left as it is.\n");
    return FailMapStep("information block 1 could not be read; its markers are left as they are");
  }
  if (!idle) return false;

  Sc144xxErased.InfoBlockMode = true;
  // Each host write waits for the controller and leaves it idle (0) behind it.
  bool written = true;
  if (inPlace) {
    // Adjacent halfwords that change go out as one run.
    const auto differs = [&](uint32_t i) { return current[i] != image[i] || current[i + 1] != image[i + 1]; };
    for (uint32_t i = 0; i + 1 < L.InfoImageSize;) {
      if (!differs(i)) {
        i += 2;
        continue;
      }
      uint32_t end = i + 2;
      while (end + 1 < L.InfoImageSize && differs(end)) end += 2;
      written = written && WriteSc144xxFlashByHost(1, L.ProgramStart + i, &image[i], end - i);
      i = end;
    }
  } else {
    // An erase that did not happen is not written over: the block keeps what it had.
    written = SetController(L, 0x00CD);
    ClearSc144xxErasedPages();
    const bool blockErased = written && EraseSc144xxPages(1, L.ProgramStart, L.InfoImageSize, HostPageEraser);
    if (written && !blockErased) written = FailMapStep("information block 1 was not erased");
    if (blockErased) written = WriteSc144xxFlashByHost(1, L.ProgramStart, image.data(), L.InfoImageSize);
    if (!blockErased) (void)SetController(L, 0);
    if (BlockErased) *BlockErased = blockErased;
  }
  Sc144xxErased.InfoBlockMode = false;
  return written;
}

bool MarkSc144xxFlashProgrammed(bool ControllerIdle) { return RewriteSc144xxInfoBlock1(false, ControllerIdle); }

void EraseSc144xxFlash(bool InfoBlocks) {
  EraseCommand job(InfoBlocks ? "SC144xx information blocks" : "SC144xx program flash", 3);
  uint32_t chip = 0;
  // The parts that run from SPI or parallel flash have no flash controller there: the
  // erase would write whatever lies at its registers and addresses.
  if (!job.Begin([&chip] {
        if (RefuseWithoutSc144xxChip()) return true;
        chip = CurrentChip();
        if (Sc144xxHasInternalFlash(chip)) return false;
        PrintNotAvailableOnChip(chip);
        return true;
      }))
    return;
  Sc144xxErased.InfoBlockMode = InfoBlocks;
  const Sc144xxFlashLayout L = Sc144xxFlashLayoutOf(chip);
  ZvPrint(InfoBlocks ? "Erasing SC14%u information blocks\n" : "Erasing SC14%u program flash\n", chip);
  // A clock set-up that stopped erases nothing: the flash stays as it is.
  if (!SetupSc144xxClocks(chip, true, false)) {
    Sc144xxErased.InfoBlockMode = false;
    job.End(false);
    return;
  }
  Sc144xxWrite16(L.Controller, InfoBlocks ? 0x00CD : 0x000D);
  ClearSc144xxErasedPages();
  bool erased = true;
  if (InfoBlocks) {
    Sc144xxErased.Base = 0;
    struct Block {
      uint32_t Address, Size;
    };
    static const Block kStandard[] = {{0x80000, 0x100}, {0xC0000, 0x100}, {0x100000, 0x100}, {0x140000, 0x100}};
    static const Block kSetF[] = {{0xF0000, 0x800}, {0x130000, 0x800}, {0x170000, 0x400}};
    int n = 0;
    for (const Block& b : L.SetF ? std::vector<Block>(std::begin(kSetF), std::end(kSetF))
                                 : std::vector<Block>(std::begin(kStandard), std::end(kStandard))) {
      const bool blockErased = EraseSc144xxPages(1, b.Address, b.Size, HostPageEraser);
      if (blockErased) job.ErasedBlock("information block " + std::to_string(++n), b.Size);
      erased = blockErased && erased;
    }
    WaitWriteDisabled(L);
    Sc144xxWrite16(L.Controller, 0);
  } else {
    Sc144xxErased.Base = L.ProgramStart;
    erased = EraseSc144xxPages(1, L.ProgramStart, L.ProgramSize, HostPageEraser);
    if (erased) job.Erased({1, L.ProgramStart}, L.ProgramSize);
    WaitWriteDisabled(L);
    Sc144xxWrite16(L.Controller, 0);
    bool blockErased = false;
    RewriteSc144xxInfoBlock1(true, false, &blockErased);
    if (blockErased) job.ErasedBlock("information block 1 (written again: not programmed)", L.InfoImageSize);
  }
  SetupSc144xxClocks(chip, false, false);
  Sc144xxErased.InfoBlockMode = false;
  // Pages the part did not erase make no "Done".
  job.End(erased);
}

// ---- the area ----------------------------------------------------------------------

bool ZvSc144xxIntMap::Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity*) {
  switch (Code) {
    case MapOpen: {
      // On a part that is no SC144xx the monitor start refuses the area (it has no monitor
      // there) before the clock set-up writes the part's registers.
      if (!MonitorKeyOf(this).Chip) return ZvMonStart(this, &Geometry->WriteChunk);
      ClearSc144xxErasedPages();
      Sc144xxErased.InfoBlockMode = false;
      Sc144xxErased.Base = Start.Address;
      // The SC14480 family's monitor image makes the same clock set-up itself, first
      // thing: over the debug link each of its register accesses is a request of its own.
      if (!Sc144xxInSetF(CurrentChip()) && !SetupSc144xxClocks(CurrentChip(), true, false)) return false;
      // The flash is the chip's own: the monitor takes no configuration, and its identity
      // would only repeat the program flash's size and its pages of 1 KB.
      if (!ZvMonStart(this, &Geometry->WriteChunk)) return false;
      Geometry->Size = CurrentLayout().ProgramSize;
      Geometry->MinSector = Geometry->MaxSector = 0x400;
      CheckRun = Sc144xxInSetF(CurrentChip()) ? 64 * 1024 : ZvMonitorMap::CheckRunBytes();
      return true;
    }
    case MapEraseEnd:
    case MapWriteEnd:
      return ZvMonWaitIdle();
    case MapVerifyBytesBegin:
    case MapAborted:
      ZvMonStop();
      return true;
    case MapDone: {
      // A monitor that answered its last command left the controller idle (0) with nothing
      // programming: each of its commands ends so. One that did not (a monitor another area
      // stopped already has nothing outstanding) leaves the controller to the rewrite's wait.
      const bool running = Monitor.Running;
      const bool idle = running && ZvMonWaitIdle();
      const bool answered = !running || idle;
      ZvMonStop();
      if (!answered && !*ZvMonFailure()) FailMapStep("the flash monitor did not answer its last command");
      // The programmed marks are written at the clock they need only.
      const bool clocked = Sc144xxInSetF4(CurrentChip()) || SetSc144xxFlashFrequency(true);
      if (!clocked) FailMapStep("the flash clock for information block 1 could not be set");
      const bool marked = clocked && MarkSc144xxFlashProgrammed(idle);
      return answered && marked;
    }
    default:
      return true;
  }
}

bool ZvSc144xxIntMap::Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t) {
  return EraseSc144xxPages(Space, Address, Size, [](int32_t S, uint32_t A, uint32_t N) {
    return ZvMonErase(S, A, N, 0);
  });
}

ZV_COMPONENT(Sc144xxIntFlash, kLayerViews) {
  MapSetBuilder(MapTypeSc144xxInt, BuildSc144xxMap<ZvSc144xxIntMap>);
  AddCommandHandler("8e", [](const ZvCommandArgs&) { EraseSc144xxFlash(false); });
  AddCommandHandler("8i", [](const ZvCommandArgs&) { EraseSc144xxFlash(true); });
}
