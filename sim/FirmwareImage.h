#pragma once
// Firmware images for the probe's resident updater, as tests hand them to the update
// tools: code bytes with a target-information block (device id, link date, name, label)
// at the offset the device names, written as Intel HEX.
#include <cstdint>
#include <string>
#include <vector>

namespace pvsim {

struct FirmwareRecipe {
  uint32_t Base = 0;            // the image's first address
  uint32_t Size = 0x2000;       // bytes of the image
  uint32_t TargetData = 0x100;  // offset of the target-information block from Base
  uint32_t DeviceId = 0x00A70002;
  uint8_t LinkDate[5] = {0x25, 0x01, 0x02, 0x03, 0x04};  // BCD YY MM DD hh mm
  std::string Name = "Pluvo", Label = "PLUVO2_V3.00";
  bool V2 = true;     // {DeviceIdPtr, LinkDatePtr, NamePtr, LabelPtr}, else {DeviceId, NamePtr, LinkDatePtr, LabelPtr, 0}
  uint32_t Seed = 1;  // fills the code bytes
};

std::vector<uint8_t> BuildFirmware(const FirmwareRecipe& Recipe);
// Intel HEX of Bytes at Base: 16-byte data records, extended linear address records
// where the upper half of the address changes, and the end record.
std::string IntelHex(uint32_t Base, const std::vector<uint8_t>& Bytes);

}  // namespace pvsim
