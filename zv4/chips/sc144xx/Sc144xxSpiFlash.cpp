#include "Sc144xxSpiFlash.h"
#include "TargetMemory.h"

#include <cstring>

#include "Clock.h"
#include "Sc144xxChip.h"
#include "Sc144xxClockSetup.h"
#include "Sc144xxMaps.h"
#include "ZvFlashTypes.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvWidgets.h"

bool Sc14452SpiLink = false;

namespace {
constexpr uint32_t kSetData = 0xFF4832, kResetData = 0xFF4834, kSpiControl = 0xFF4950,
                   kSpiWord0 = 0xFF4952, kSpiWord1 = 0xFF4954, kSpiClear = 0xFF4956;
constexpr uint32_t kChipSelect = 0x0008;
constexpr uint32_t kTransferTimeoutMs = 100;
constexpr uint8_t kUnread = 0xEE;

void ChipSelectLow() { Sc144xxWrite16(kResetData, kChipSelect); }
void ChipSelectHigh() { Sc144xxWrite16(kSetData, kChipSelect); }

// Waits for the transfer-complete flag, then clears it; the link flag says whether both
// happened in time.
// A control word that could not be read says neither (the wait goes on to its time-out).
bool ControlBit13(bool* Set) {
  uint32_t control = 0;
  if (!Sc144xxPollRead(kSpiControl, 2, &control)) return false;
  *Set = control & 0x2000;
  return true;
}
void WaitSc14452SpiTransfer() {
  uint32_t start = zvclock::TickCountMs();
  bool set = false;
  while (!ControlBit13(&set) || !set) {
    if (zvclock::TickCountMs() - start >= kTransferTimeoutMs) {
      Sc14452SpiLink = false;
      return;
    }
  }
  start = zvclock::TickCountMs();
  for (;;) {
    Sc144xxWrite16(kSpiClear, 0);
    if (ControlBit13(&set) && !set) break;
    if (zvclock::TickCountMs() - start >= kTransferTimeoutMs) {
      Sc14452SpiLink = false;
      return;
    }
  }
  Sc14452SpiLink = true;
}

bool SendByte(uint8_t Byte) {
  Sc144xxWrite16(kSpiWord0, Byte);
  WaitSc14452SpiTransfer();
  return Sc14452SpiLink;
}


bool ServedHere(uint32_t* Chip) {
  *Chip = GetSc144xxChip(false);
  if (Sc144xxInSpiSet(*Chip)) return true;
  PrintNotAvailableOnChip(*Chip);
  return false;
}
}  // namespace

bool Sc144xxInSpiSet(uint32_t Chip) { return Sc144xxInSetB(Chip) || Chip == 450 || Chip == 452; }

bool ZvSc144xxSpiMap::Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) {
  if (Code != MapOpen) return ZvSpiFlashMap::Control(Code, Geometry, Extra);
  // The SC14452's monitor image makes the same clock set-up itself, first thing: over the
  // debug link each of its register accesses is a request of its own.
  // A set-up that stopped opens nothing. On a part that is no SC144xx the monitor start
  // refuses the area (it has no monitor there) before the set-up writes the part's registers.
  if (!MonitorKeyOf(this).Chip) return ZvMonStart(this, &Geometry->WriteChunk);
  if (GetSc144xxChip(false) != 452 && !SetSc144xxFlashFrequency(true)) return false;
  return ZvSpiFlashMap::Control(Code, Geometry, Extra);
}

ReadVerdict ZvSc144xxSpiMap::Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  auto* out = static_cast<uint8_t*>(Buffer);
  if (ZvSpiFlashMap::Read(Space, Address, out, Length)) return true;
  if (GetSc144xxChip(false) != 452) return false;  // the monitor's read left 0xEE
  // Through the SPI controller: read only when every transfer ended in time and every
  // register access was answered (a data word that was not read is no byte of the flash).
  const ProbeCallWatch watch;
  const bool read = ReadSc14452SpiByHost(Address, out, Length);
  if (read && !watch.Failed()) return true;
  if (watch.Failed()) std::memset(out, kUnread, Length);
  return false;
}

bool EraseSc144xxSpiFlash(ZvMap* Map, EraseCommand& Job) {
  uint32_t chip;
  return ServedHere(&chip) && EraseMonitorSpiFlash(Map, Job);
}

void IdentifySc144xxSpiFlash(ZvMap* Map) {
  uint32_t chip;
  if (!ServedHere(&chip)) return;
  IdentifyMonitorSpiFlash(Map);
}

void InitSc14452HostSpi() {
  // A set-up that stopped leaves the link down: nothing is read through it.
  if (!SetSc144xxFlashFrequency(true)) return;
  Sc144xxWrite16(0xFF4858, 0x0315);
  Sc144xxWrite16(0xFF485A, 0x0016);
  Sc144xxWrite16(0xFF484C, 0x0317);
  Sc144xxWrite16(0xFF4846, 0x0300);
  Sc144xxWrite16(0xFF4856, 0x0300);
  Sc144xxWrite16(kSetData, 0x0800);
  Sc144xxWrite16(0xFF485C, 0x0300);
  Sc144xxWrite16(kSetData, 0x4000);
  if (!Sc144xxModify16(0xFF401E, 0xFC00, 0x400) || !Sc144xxModify16(0xFF4020, 0, 0x4000)) return;
  ChipSelectHigh();
  Sc144xxWrite16(kSpiControl, 0x4016);
  Sc144xxWrite16(kSpiControl, 0x4017);
  // The link test: the JEDEC identification, whose bytes are not needed.
  ChipSelectLow();
  if (SendByte(0x9F))
    for (int i = 0; i < 3 && SendByte(0); ++i) {
    }
  ChipSelectHigh();
}

bool ReadSc14452SpiByHost(uint32_t Address, uint8_t* Buffer, uint32_t Length) {
  if (!Sc14452SpiLink) InitSc14452HostSpi();
  if (!Sc14452SpiLink) {
    std::memset(Buffer, kUnread, Length);
    return Length == 0;
  }
  uint32_t done = 0;
  ChipSelectLow();
  const uint8_t command[4] = {0x03, uint8_t(Address >> 16), uint8_t(Address >> 8), uint8_t(Address)};
  bool link = true, answered = true;
  for (uint8_t byte : command)
    if (link) link = SendByte(byte);
  if (link) {
    while (done < Length && ((Length - done) & 0xFFFF) % 4 != 0 && Sc14452SpiLink) {
      Sc144xxWrite16(kSpiWord0, 0);
      WaitSc14452SpiTransfer();
      if (!Sc14452SpiLink) break;
      uint32_t word = 0;
      if (!(answered = Sc144xxPollRead(kSpiWord0, 2, &word))) break;  // no byte from a word not read
      Buffer[done++] = uint8_t(word);
    }
    if (done < Length && answered && Sc14452SpiLink && Sc144xxModify16(kSpiControl, 0x0080, 0x0100)) {
      while (done < Length && Sc14452SpiLink) {
        Sc144xxWrite16(kSpiWord1, 0);
        Sc144xxWrite16(kSpiWord0, 0);
        WaitSc14452SpiTransfer();
        if (!Sc14452SpiLink) break;
        uint32_t high = 0, low = 0;
        if (!Sc144xxPollRead(kSpiWord1, 2, &high) || !Sc144xxPollRead(kSpiWord0, 2, &low)) break;
        const uint8_t bytes[4] = {uint8_t(high >> 8), uint8_t(high), uint8_t(low >> 8), uint8_t(low)};
        for (uint32_t i = 0; i < 4 && done < Length; ++i) Buffer[done++] = bytes[i];
      }
      Sc144xxModify16(kSpiControl, 0x0180, 0);
    }
  }
  // A transfer that timed out or a word not read leaves the rest unread: say so in the bytes, and let the
  // flash go so that the next read starts a fresh command.
  if (done < Length) std::memset(Buffer + done, kUnread, Length - done);
  ChipSelectHigh();
  return done == Length;
}

ZV_COMPONENT(Sc144xxSpiFlash, kLayerViews) {
  MapSetBuilder(MapTypeSc144xxSpi, BuildSc144xxMap<ZvSc144xxSpiMap>);
  SetFlashCommandHandlers(MapTypeSc144xxSpi, IdentifySc144xxSpiFlash, EraseSc144xxSpiFlash);
}
