/*
 * Answers firmware-update requests against simulated flash. Handle switches on the first mail
 * byte, reads little-endian fields with Get32 and builds the confirm with Put16 and Put32. Erases
 * and block writes must pass SlotFor before they touch FlashStore, and on a two-slot device it
 * refuses the running slot. Mode changes only set Action, which the caller acts on; Restart may
 * then swap Current and refreshes the slot's texts through ReadTargetInfo. LorVersion selects one
 * or two slots and, from 0x300 on, moves the request fields to offset 4.
 */
#include "UpdateService.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pvsim {

namespace {

constexpr uint8_t kStatusOk = 0, kStatusFailed = 1;

// For i = 1, seven shifts move the bit up to 0x8000 and the eighth drops it and applies the
// polynomial, so T[1] is 0x1021.
std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> T{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t C = uint16_t(i << 8);
    for (int b = 0; b < 8; ++b) C = uint16_t(C & 0x8000 ? (C << 1) ^ 0x1021 : C << 1);
    T[i] = C;
  }
  return T;
}

// Bytes past the end of the mail count as zero, so callers must check Length themselves. The bytes
// 02 00 A7 00 give 0x00A70002.
uint32_t Get32(const uint8_t* Mail, size_t Length, size_t At) {
  uint32_t V = 0;
  for (size_t i = 0; i < 4; ++i)
    if (At + i < Length) V |= uint32_t(Mail[At + i]) << (8 * i);
  return V;
}

void Put16(std::vector<uint8_t>& Out, uint16_t V) {
  Out.push_back(uint8_t(V));
  Out.push_back(uint8_t(V >> 8));
}
void Put32(std::vector<uint8_t>& Out, uint32_t V) {
  for (int i = 0; i < 4; ++i) Out.push_back(uint8_t(V >> (8 * i)));
}

}  // namespace

// An empty block gives 0xFFFF. A single byte 0xFE picks T[1] and gives 0x00FF ^ 0x1021 = 0x10DE; a
// left shift, usual with such a table, would change the result.
uint16_t LorBlockCrc(const uint8_t* Data, size_t Length) {
  static const std::array<uint16_t, 256> Table = MakeCrcTable();
  uint16_t Crc = 0xFFFF;
  for (size_t i = 0; i < Length; ++i) Crc = uint16_t((Crc >> 8) ^ Table[(Crc ^ Data[i]) & 0xFF]);
  return Crc;
}

UpdateService::UpdateService() {
  // Block writes can only clear bits, so flash nobody has loaded yet must start as ones, the
  // erased state.
  FlashStore.SetFill(0xFF);
  Slots[0].Adr = 0x08000000;
  Slots[0].Size = 0x40000;
  Slots[0].Label = "PLUVO2_V2.14";
  // The copy carries Size over, so it must follow slot 0's setup. Slot 1 begins where slot 0 ends,
  // at 0x08000000 + 0x40000.
  Slots[1] = Slots[0];
  Slots[1].Adr = 0x08040000;
  Slots[1].Label = "PLUVO2_V2.13";
  Slots[1].LinkDate[2] = 0x01;
}

const ImageSlot* UpdateService::SlotFor(uint32_t Adr, uint32_t Size) const {
  // A two-slot device writes only the slot that does not run; a one-slot device's
  // updater owns its single map.
  const ImageSlot& S = TwoSlots() ? Slots[Current ^ 1] : Slots[0];
  // The sum needs 64 bits: 0x08040000 + 0xFFFFFFFF would wrap to 0x0803FFFF in 32 bits and pass
  // the end check.
  uint64_t End = uint64_t(Adr) + Size;
  if (Adr >= S.Adr && End <= uint64_t(S.Adr) + S.Size) return &S;
  return nullptr;
}

std::vector<uint8_t> UpdateService::Handle(const uint8_t* Mail, size_t Length, UpdateAction* Action) {
  *Action = UpdateAction::None;
  std::vector<uint8_t> Out;
  if (Length == 0) return Out;
  uint8_t Code = Mail[0];
  uint8_t Dev = Length > 1 ? Mail[1] : 0;
  const size_t Fields = Aligned() ? 4 : 2;  // where the 32-bit fields of a request begin
  // A confirm's code is the request's plus one, so 0x30 is answered with 0x31.
  auto Confirm = [&](uint8_t Status) {
    Out = {uint8_t(Code + 1), Dev, Status};
  };
  switch (Code) {
    case 0x10:  // device count
      Out = {0x11, kStatusOk, 1, 0};
      break;
    case 0x12: {  // device version
      const ImageSlot& S = Slots[Current];
      Out = {0x13, Dev, 0};
      if (LorVersion >= 0x100) Out.push_back(0);  // the record starts at offset 4
      Put16(Out, LorVersion);
      Put16(Out, MaxMailSize);
      Put32(Out, DeviceId);
      Put32(Out, TargetData);
      Out.push_back(VersionMode);
      Out.insert(Out.end(), S.LinkDate, S.LinkDate + 5);
      Out.insert(Out.end(), S.Label.begin(), S.Label.end());
      break;
    }
    case 0x14:  // device name
      Confirm(kStatusOk);
      Out.insert(Out.end(), Slots[Current].Name.begin(), Slots[Current].Name.end());
      break;
    case 0x17: {  // device information: mode 4 the running slot, 5 the other one
      uint8_t Mode = Length > 2 ? Mail[2] : 0;
      if (!TwoSlots() || (Mode != 4 && Mode != 5) || Length < 3) {
        Confirm(kStatusFailed);
        break;
      }
      const ImageSlot& S = Slots[Mode == 4 ? Current : Current ^ 1];
      // Each length travels in one byte, so a text of 256 characters would otherwise be announced
      // as 0.
      std::string Name = S.Name.substr(0, 255), Label = S.Label.substr(0, 255);
      Out = {0x18, Dev, kStatusOk, S.Mode};
      Put32(Out, S.Adr);
      Put32(Out, S.Size);
      Put32(Out, S.EraseSectorSize);
      Put32(Out, S.ProgramBlockSize);
      Out.insert(Out.end(), S.LinkDate, S.LinkDate + 5);
      Out.push_back(uint8_t(Name.size()));
      Out.push_back(uint8_t(Label.size()));
      Out.insert(Out.end(), Name.begin(), Name.end());
      Out.insert(Out.end(), Label.begin(), Label.end());
      break;
    }
    case 0x20:  // map count
      Out = {0x21, Dev, kStatusOk, uint8_t(TwoSlots() ? 2 : 1)};
      break;
    case 0x22: {  // map information
      uint8_t Map = Length > 2 ? Mail[2] : 0xFF;
      // A mail without a map byte arrives here as 0xFF and fails like an unknown map.
      if (Map >= (TwoSlots() ? 2 : 1)) {
        Out = {0x23, Dev, kStatusFailed, Map};
        break;
      }
      const ImageSlot& S = Slots[Map];
      Out = {0x23, Dev, kStatusOk, Map};
      Put32(Out, S.Adr);
      Put32(Out, S.Size);
      Put32(Out, S.EraseSectorSize);
      Put32(Out, S.ProgramBlockSize);
      break;
    }
    case 0x30: {  // sector erase
      uint32_t Adr = Get32(Mail, Length, Fields);
      const ImageSlot* S = Length >= Fields + 4 ? SlotFor(Adr, 1) : nullptr;
      if (!S || S->EraseSectorSize == 0) {
        Confirm(kStatusFailed);
        break;
      }
      // The mask works only when EraseSectorSize is a power of two. With 0x1000, address
      // 0x08041234 erases from 0x08041000.
      uint32_t Start = Adr & ~(S->EraseSectorSize - 1);
      std::vector<uint8_t> Erased(S->EraseSectorSize, 0xFF);
      FlashStore.Load(Start, Erased);
      Confirm(kStatusOk);
      break;
    }
    case 0x32: {  // range erase: 1 to 25 ranges of {StartAdr, Size}
      // Bytes that don't fill a whole range are ignored: 20 bytes with Fields at 4 hold two
      // ranges.
      size_t Count = Length > Fields ? (Length - Fields) / 8 : 0;
      bool Ok = Count >= 1 && Count <= 25;
      // Every range is checked before the first one is erased, so a refused mail leaves the flash
      // as it was.
      for (size_t i = 0; Ok && i < Count; ++i)
        Ok = SlotFor(Get32(Mail, Length, Fields + 8 * i), Get32(Mail, Length, Fields + 8 * i + 4)) != nullptr;
      for (size_t i = 0; Ok && i < Count; ++i) {
        std::vector<uint8_t> Erased(Get32(Mail, Length, Fields + 8 * i + 4), 0xFF);
        FlashStore.Load(Get32(Mail, Length, Fields + 8 * i), Erased);
      }
      Confirm(Ok ? kStatusOk : kStatusFailed);
      break;
    }
    case 0x40: {  // block write: flash bits only go from 1 to 0
      uint32_t Adr = Get32(Mail, Length, Fields);
      size_t Data = Fields + 4;
      // A mail with no data after the address gets Size 0 and is refused, which also covers a
      // cut-off address.
      uint32_t Size = Length > Data ? uint32_t(Length - Data) : 0;
      const ImageSlot* S = Size ? SlotFor(Adr, Size) : nullptr;
      if (!S || Size > S->ProgramBlockSize) {
        Confirm(kStatusFailed);
        break;
      }
      std::vector<uint8_t> Now = FlashStore.Peek(Adr, Size);
      // Writing 0x3C over 0xF0 leaves 0x30; getting ones back takes an erase first.
      for (uint32_t i = 0; i < Size; ++i) Now[i] &= Mail[Data + i];
      FlashStore.Load(Adr, Now);
      Confirm(kStatusOk);
      break;
    }
    case 0x42: {  // block CRC
      uint32_t Adr = Get32(Mail, Length, Fields), Size = Get32(Mail, Length, Fields + 4);
      // The size limit bounds the buffer a single mail can ask for. A refused request still
      // carries a CRC field, set to 0.
      bool Ok = Length >= Fields + 8 && Size <= 0x100000;
      uint16_t Crc = 0;
      if (Ok) {
        std::vector<uint8_t> Bytes = FlashStore.Peek(Adr, Size);
        Crc = LorBlockCrc(Bytes.data(), Bytes.size());
      }
      Confirm(Ok ? kStatusOk : kStatusFailed);
      if (Aligned()) Out.push_back(0);
      Put16(Out, Crc);
      break;
    }
    case 0x50: {  // mode change
      uint8_t Mode = Length > 2 ? Mail[2] : 0xFF;
      if (Length >= 3 && Mode == 0) *Action = UpdateAction::EnterUpdater;
      else if (Length >= 3 && Mode == (TwoSlots() ? 5 : 1)) *Action = UpdateAction::StartApplication;
      // Action was cleared on entry, so it is set here only if this mail asked for a mode the
      // device has.
      Confirm(*Action != UpdateAction::None ? kStatusOk : kStatusFailed);
      break;
    }
    default:
      break;
  }
  return Out;
}

void UpdateService::ReadTargetInfo(ImageSlot& Slot, uint32_t Address) {
  // Two layouts: {DeviceId, NamePtr, LinkDatePtr, LabelPtr, unused} and
  // {DeviceIdPtr, LinkDatePtr, NamePtr, LabelPtr}; the pointers are flash addresses.
  uint32_t W[4];
  for (int i = 0; i < 4; ++i) W[i] = FlashStore.Peek32(Address + 4 * i);
  uint32_t NamePtr, DatePtr, LabelPtr;
  // The first word tells the layouts apart: it is either the device ID itself or the address of a
  // word holding it. If neither fits, the slot keeps its earlier texts and date.
  if (W[0] == DeviceId) {
    NamePtr = W[1], DatePtr = W[2], LabelPtr = W[3];
  } else if (FlashStore.Peek32(W[0]) == DeviceId) {
    DatePtr = W[1], NamePtr = W[2], LabelPtr = W[3];
  } else {
    return;
  }
  auto Text = [&](uint32_t At) {
    std::vector<uint8_t> B = FlashStore.Peek(At, 256);
    auto End = std::find(B.begin(), B.end(), 0);
    // Without a terminator in 256 bytes the last one is dropped, which caps the text at 255
    // characters.
    return std::string(B.begin(), End == B.end() ? B.end() - 1 : End);
  };
  std::vector<uint8_t> Date = FlashStore.Peek(DatePtr, 5);
  std::copy(Date.begin(), Date.end(), Slot.LinkDate);
  Slot.Name = Text(NamePtr);
  Slot.Label = Text(LabelPtr);
}

void UpdateService::Restart(bool OtherSlot) {
  if (TwoSlots()) {
    // The swap must come first so that the information is read from the image about to run: from
    // slot 0, that is 0x08040000 + 0x100.
    if (OtherSlot) Current ^= 1;
    ReadTargetInfo(Slots[Current], Slots[Current].Adr + TargetData);
  } else {
    ReadTargetInfo(Slots[0], TargetData);
  }
  VersionMode = 1;
}

}  // namespace pvsim
