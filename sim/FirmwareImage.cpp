/*
 * Builds the bytes of a firmware image and turns bytes into Intel HEX text. BuildFirmware fills
 * the image with a repeatable stream made from the seed, then writes the target-information block
 * and the data it points to over that. IntelHex takes whatever bytes and base it is given and
 * shares no state with the builder.
 */
#include "FirmwareImage.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace pvsim {

namespace {
void Put32(std::vector<uint8_t>& B, uint32_t At, uint32_t V) {
  for (int i = 0; i < 4; ++i) B[At + uint32_t(i)] = uint8_t(V >> (8 * i));
}
}  // namespace

// S.Size must cover the 32 bytes of the block and the data behind it, up to the label's closing
// NUL.
std::vector<uint8_t> BuildFirmware(const FirmwareRecipe& S) {
  std::vector<uint8_t> B(S.Size);
  uint32_t X = S.Seed * 2654435761u + 1;
  for (auto& b : B) {
    X = X * 1103515245u + 12345u;
    b = uint8_t(X >> 16);
  }
  // The block, then the texts and values it points to, right behind it.
  const uint32_t Block = S.TargetData, Data = Block + 32;
  // With TargetData 0x100 and a five-letter name, the id lies at 0x120, the date at 0x124, the
  // name at 0x12C and the label at 0x132.
  const uint32_t IdAt = Data, DateAt = Data + 4, NameAt = Data + 12, LabelAt = NameAt + uint32_t(S.Name.size()) + 1;
  Put32(B, IdAt, S.DeviceId);
  memcpy(&B[DateAt], S.LinkDate, 5);
  memcpy(&B[NameAt], S.Name.c_str(), S.Name.size() + 1);
  memcpy(&B[LabelAt], S.Label.c_str(), S.Label.size() + 1);
  if (S.V2) {
    Put32(B, Block, S.Base + IdAt);
    Put32(B, Block + 4, S.Base + DateAt);
    Put32(B, Block + 8, S.Base + NameAt);
    Put32(B, Block + 12, S.Base + LabelAt);
  } else {
    Put32(B, Block, S.DeviceId);
    Put32(B, Block + 4, S.Base + NameAt);
    Put32(B, Block + 8, S.Base + DateAt);
    Put32(B, Block + 12, S.Base + LabelAt);
    Put32(B, Block + 16, 0);
  }
  return B;
}

std::string IntelHex(uint32_t Base, const std::vector<uint8_t>& Bytes) {
  std::string Out;
  auto Record = [&](uint8_t Type, uint16_t Offset, const uint8_t* Data, size_t Count) {
    char Line[64];
    uint8_t Sum = uint8_t(Count + (Offset >> 8) + (Offset & 0xFF) + Type);
    snprintf(Line, sizeof Line, ":%02X%04X%02X", unsigned(Count), unsigned(Offset), unsigned(Type));
    Out += Line;
    for (size_t i = 0; i < Count; ++i) {
      snprintf(Line, sizeof Line, "%02X", Data[i]);
      Out += Line;
      Sum = uint8_t(Sum + Data[i]);
    }
    // The checksum makes the bytes of a record add up to 0 modulo 256: the end record sums to 1
    // and gets FF.
    snprintf(Line, sizeof Line, "%02X\n", unsigned(uint8_t(-Sum)));
    Out += Line;
  };
  // No 32-bit address has this upper half, so the first data record gets an address record before
  // it.
  uint32_t Upper = 0xFFFFFFFF;
  for (size_t At = 0; At < Bytes.size();) {
    const uint32_t Address = Base + uint32_t(At);
    if (Address >> 16 != Upper) {
      Upper = Address >> 16;
      const uint8_t Ext[2] = {uint8_t(Upper >> 8), uint8_t(Upper)};
      Record(4, 0, Ext, 2);
    }
    // A record does not cross into the next 64 KiB.
    size_t Count = std::min<size_t>({16, Bytes.size() - At, size_t(0x10000 - (Address & 0xFFFF))});
    Record(0, uint16_t(Address), &Bytes[At], Count);
    At += Count;
  }
  Record(1, 0, nullptr, 0);
  return Out;
}

}  // namespace pvsim
