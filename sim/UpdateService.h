#pragma once
// The probe's resident firmware updater: it answers firmware-update mails (device count,
// version, name and information, memory maps, erase, block write, block CRC and mode
// changes) over a flash store with one image slot (protocol versions below 0x200) or
// two (0x200 and above).
#include <cstdint>
#include <string>
#include <vector>

#include "SparseMemory.h"

namespace pvsim {

// CRC-16 of a written block as the updater reports it (polynomial 0x1021, start 0xFFFF,
// table taken most-significant-bit first and applied with a right shift).
uint16_t LorBlockCrc(const uint8_t* Data, size_t Length);

struct ImageSlot {
  uint32_t Adr = 0;
  uint32_t Size = 0;
  uint32_t EraseSectorSize = 0x1000;  // 0: the slot erases by ranges
  uint32_t ProgramBlockSize = 0x200;
  uint8_t LinkDate[5] = {0x24, 0x05, 0x17, 0x10, 0x30};  // BCD YY MM DD hh mm
  uint8_t Mode = 2;  // kind of image (low four bits), as the information confirm reports it
  std::string Name = "Pluvo";
  std::string Label;
};

// What the device does once its confirm is on the way.
enum class UpdateAction : uint8_t {
  None,
  EnterUpdater,    // mode 0: restart into the updater
  StartApplication,  // mode 1 (below 0x200) or mode 5 (0x200 and above): restart the image
};

class UpdateService {
 public:
  UpdateService();

  uint16_t LorVersion = 0x200;
  uint16_t MaxMailSize = 1024;
  uint32_t DeviceId = 0x00A70002;
  uint32_t TargetData = 0x100;  // below 0x200 an address, else an offset into the other slot
  uint8_t VersionMode = 1;      // 0: only the updater runs, no usable application
  ImageSlot Slots[2];
  int Current = 0;  // the slot that runs now

  SparseMemory& Flash() { return FlashStore; }

  // One request mail in, its confirm out (empty when the mail has no confirm).
  std::vector<uint8_t> Handle(const uint8_t* Mail, size_t Length, UpdateAction* Action);
  // Restarting the image: with OtherSlot (mode 5) a two-slot device swaps its slots. The
  // running slot's link date, name and label are read from the image's target
  // information when it carries one.
  void Restart(bool OtherSlot);

 private:
  bool Aligned() const { return LorVersion >= 0x300; }
  bool TwoSlots() const { return LorVersion >= 0x200; }
  // The slot (or single map) that holds [Adr, Adr + Size); null when none does.
  const ImageSlot* SlotFor(uint32_t Adr, uint32_t Size) const;
  void ReadTargetInfo(ImageSlot& Slot, uint32_t Address);

  SparseMemory FlashStore;
};

}  // namespace pvsim
