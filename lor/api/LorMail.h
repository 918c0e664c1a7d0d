#pragma once
// The update mails between the update library and a device's resident updater: codes,
// the layouts of each protocol version, the block CRC, link dates, and the trace of a
// mail. Every reader checks a mail's length before it reads a field.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace lor {

enum LorPrimitive : uint8_t {
  LOR_TL_CLIENT_ABSENT = 0x00,
  LOR_TL_CLIENT_PRESENT = 0x01,
  LOR_TL_SERVER_ABSENT = 0x02,
  LOR_TL_SERVER_PRESENT = 0x03,
  LOR_DEVICE_COUNT_REQ = 0x10,
  LOR_DEVICE_COUNT_CFM = 0x11,
  LOR_DEVICE_VERSION_REQ = 0x12,
  LOR_DEVICE_VERSION_CFM = 0x13,
  LOR_DEVICE_NAME_REQ = 0x14,
  LOR_DEVICE_NAME_CFM = 0x15,
  LOR_DEVICE_INFO_REQ = 0x17,
  LOR_DEVICE_INFO_CFM = 0x18,
  LOR_MAP_COUNT_REQ = 0x20,
  LOR_MAP_COUNT_CFM = 0x21,
  LOR_MAP_INFO_REQ = 0x22,
  LOR_MAP_INFO_CFM = 0x23,
  LOR_SECTOR_ERASE_REQ = 0x30,
  LOR_SECTOR_ERASE_CFM = 0x31,
  LOR_RANGE_ERASE_REQ = 0x32,
  LOR_RANGE_ERASE_CFM = 0x33,
  LOR_BLOCK_WRITE_REQ = 0x40,
  LOR_BLOCK_WRITE_CFM = 0x41,
  LOR_BLOCK_CRC_REQ = 0x42,
  LOR_BLOCK_CRC_CFM = 0x43,
  LOR_MODE_REQ = 0x50,
  LOR_MODE_CFM = 0x51,
};

using LorMail = std::vector<uint8_t>;
constexpr size_t kLorMaxMail = 1024;
constexpr size_t kLorMaxRanges = 25;

// printf-style formatting into a string (at most 4096 characters).
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));

// The 16-bit block CRC: start 0xFFFF, table of polynomial 0x1021 (MSB first) applied
// with a right shift, no final XOR.
uint16_t LorCrc16(const uint8_t* Data, size_t Length);

// Link dates: five BCD bytes YY MM DD hh mm; all 0x00 or all 0xFF is "no image".
bool LinkDateEmpty(const uint8_t LinkDate[5]);
// Whether each byte holds two decimal digits and each part lies in its range (month up to
// 12, day up to 31, hour up to 23, minute up to 59): a part out of range would read as
// another date (month 13 of one year as January of the next) and win or lose a comparison
// it should not.
bool LinkDateValid(const uint8_t LinkDate[5]);
// Year 2000 + YY, month and day 0 become 1, seconds 0; one fixed zone (UTC), so link
// dates compare as the calendar orders them.
time_t LinkDateToTime(const uint8_t LinkDate[5]);
// "%04u%02u%02u %02u:%02u" of a link date.
std::string LinkDateText(const uint8_t LinkDate[5]);

// The label from the "V" of its last "_V" on ("Fw_V1_V2.3" -> "V2.3"), at most 99 bytes.
std::string TrimLabel(const std::string& Label);

// Whether a device of this protocol version pads the 32-bit fields (0x300 and above).
inline bool AlignedLayout(uint16_t Version) { return Version >= 0x300; }

// Requests.
LorMail MakeDeviceCountReq();
LorMail MakeDeviceReq(uint8_t Code, uint8_t DeviceNr);  // version, name, map count
LorMail MakeDeviceModeReq(uint8_t Code, uint8_t DeviceNr, uint8_t Mode);  // info, map info, mode
LorMail MakeSectorEraseReq(uint16_t Version, uint8_t DeviceNr, uint32_t Adr);
struct EraseRange {
  uint32_t Address, Length;
};
LorMail MakeRangeEraseReq(uint16_t Version, uint8_t DeviceNr, const EraseRange* Ranges, size_t Count);
LorMail MakeBlockWriteReq(uint16_t Version, uint8_t DeviceNr, uint32_t Adr, const uint8_t* Data,
                          size_t Length);
LorMail MakeBlockCrcReq(uint16_t Version, uint8_t DeviceNr, uint32_t Adr, uint32_t Size);
// The bytes before the data of a block write for this version (6 or 8).
size_t BlockWriteHeader(uint16_t Version);

// Confirms, read with their lengths checked: false when the mail is too short (or a
// length field runs past its end).
struct DeviceVersion {
  uint16_t LorVersion = 0, MaxMailSize = 0;
  uint32_t DeviceId = 0, LorTargetData = 0;
  uint8_t Mode = 0;
  uint8_t LinkDate[5] = {};
  std::string Label;  // untrimmed, at most 255 bytes
};
// The record lies at offset 4 when the 16-bit value there is at least 256 (or Aligned),
// else at offset 3.
bool ReadDeviceVersion(const uint8_t* Mail, size_t Length, DeviceVersion* Out, bool Aligned = false);

struct SlotInfo {
  uint8_t DeviceNr = 0, Status = 0, Mode = 0;
  uint32_t Adr = 0, Size = 0, EraseSectorSize = 0, ProgramBlockSize = 0;
  uint8_t LinkDate[5] = {};
  std::string Name, Label;
};
bool ReadDeviceInfo(const uint8_t* Mail, size_t Length, SlotInfo* Out);
bool ReadMapInfo(const uint8_t* Mail, size_t Length, SlotInfo* Out);
// The Status byte at offset 2 (confirms with DeviceNr first), or at 1 for the count.
bool ReadStatus(const uint8_t* Mail, size_t Length, uint8_t* Status);
bool ReadBlockCrc(uint16_t Version, const uint8_t* Mail, size_t Length, uint8_t* Status, uint16_t* Crc);

// The trace lines of one mail (no line breaks), for a device of the given version.
std::vector<std::string> TraceMail(uint16_t Version, const uint8_t* Mail, size_t Length);

}  // namespace lor
