// The update mails: block CRC, layouts of each protocol version, the readers' length
// checks, link dates and labels, and the trace.
#include <gtest/gtest.h>

#include <cstring>

#include "LorMail.h"

using namespace lor;

namespace {

// No bytes leave the start value 0xFFFF as the result, and a null pointer is accepted when the
// length is 0.
TEST(LorCrc, AgreesWithTheValuesOfTheProtocol) {
  EXPECT_EQ(LorCrc16(reinterpret_cast<const uint8_t*>("abc"), 3), 0x3C5F);
  EXPECT_EQ(LorCrc16(nullptr, 0), 0xFFFF);
  // The table entries T[1], T[2] and T[255] show through single bytes: from 0xFFFF a
  // byte b gives 0x00FF ^ T[0xFF ^ b].
  const uint8_t b1 = 0xFE, b2 = 0xFD, b255 = 0x00;
  // 0xFF ^ 0xFE is 1, so this byte picks T[1] and the result is 0x10DE. The 0x00FF is the start
  // value shifted right by eight bits; a CRC that shifts left would leave 0xFF00 there, so the
  // direction is pinned too.
  EXPECT_EQ(LorCrc16(&b1, 1), 0x00FF ^ 0x1021);
  EXPECT_EQ(LorCrc16(&b2, 1), 0x00FF ^ 0x2042);
  EXPECT_EQ(LorCrc16(&b255, 1), 0x00FF ^ 0x1EF0);
}

TEST(LorMailLayout, RequestsArePackedBelow0x300AndAlignedFrom0x300) {
  EraseRange ranges[25];
  for (uint32_t i = 0; i < 25; ++i) ranges[i] = {0x1000 * i, 0x100};
  // Two header bytes and 25 ranges of 8 bytes make 202; from 0x300 two padding bytes after the
  // header make it 204.
  EXPECT_EQ(MakeRangeEraseReq(0x200, 0, ranges, 25).size(), 202u);
  EXPECT_EQ(MakeRangeEraseReq(0x300, 0, ranges, 25).size(), 204u);
  // 0x2FF is the last packed version. The address goes out low byte first in both layouts.
  EXPECT_EQ(MakeSectorEraseReq(0x2FF, 0, 0x08040000), (LorMail{0x30, 0, 0x00, 0x00, 0x04, 0x08}));
  EXPECT_EQ(MakeSectorEraseReq(0x300, 1, 0x08040000), (LorMail{0x30, 1, 0, 0, 0x00, 0x00, 0x04, 0x08}));
  EXPECT_EQ(MakeBlockCrcReq(0x300, 0, 0x10, 0x20).size(), 12u);
  EXPECT_EQ(MakeBlockCrcReq(0x200, 0, 0x10, 0x20).size(), 10u);
  const uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(MakeBlockWriteReq(0x200, 0, 0x10, data, 3).size(), 6u + 3);
  // Only the header is padded: the data keeps its odd length, so the mail has 11 bytes, not 12.
  EXPECT_EQ(MakeBlockWriteReq(0x300, 0, 0x10, data, 3).size(), 8u + 3);
}

// Builds a version confirm: three lead bytes, one padding byte if Offset is 4, a record of 18
// bytes, then Label without a terminator.
LorMail VersionCfm(size_t Offset, uint16_t Version, uint16_t MaxMail, const std::string& Label) {
  LorMail m = {0x13, 0, 0};
  if (Offset == 4) m.push_back(0);
  m.insert(m.end(), {uint8_t(Version), uint8_t(Version >> 8), uint8_t(MaxMail), uint8_t(MaxMail >> 8), 0x02, 0, 0xA7, 0,
                     0x00, 0x01, 0, 0, 7, 0x16, 0x03, 0x21, 0x14, 0x05});
  m.insert(m.end(), Label.begin(), Label.end());
  return m;
}

TEST(LorMailLayout, VersionRecordLiesAtOffsetThreeOrFour) {
  struct Case {
    size_t Offset;
    uint16_t Version, MaxMail;
  } cases[] = {{3, 0x1FF, 0x400}, {3, 0x100, 0x200}, {4, 0x200, 0x400}, {4, 0x300, 0x3FF}};
  // The reader is not told the offset and has to find it from the mail. Byte 3 is zero for 0x100
  // at offset 3 as well as for 0x200 at offset 4, so a zero there does not prove padding.
  for (const Case& c : cases) {
    LorMail m = VersionCfm(c.Offset, c.Version, c.MaxMail, "Fw_V1_V2.3");
    DeviceVersion v;
    ASSERT_TRUE(ReadDeviceVersion(m.data(), m.size(), &v)) << c.Offset;
    EXPECT_EQ(v.LorVersion, c.Version);
    EXPECT_EQ(v.MaxMailSize, c.MaxMail);
    EXPECT_EQ(v.DeviceId, 0x00A70002u);
    EXPECT_EQ(v.LorTargetData, 0x100u);
    EXPECT_EQ(v.Mode, 7);
    EXPECT_EQ(v.Label, "Fw_V1_V2.3");
    EXPECT_EQ(TrimLabel(v.Label), "V2.3");
  }
}

TEST(LorMailLayout, ShortMailsAndLengthsBeyondTheMailAreRefused) {
  // With no label this mail is 22 bytes long. Cut to 21 it would still hold a whole record at
  // offset 3, so the length check must follow the offset found.
  LorMail version = VersionCfm(4, 0x200, 0x400, "");
  DeviceVersion v;
  version.pop_back();
  EXPECT_FALSE(ReadDeviceVersion(version.data(), version.size(), &v));
  EXPECT_FALSE(ReadDeviceVersion(version.data(), 3, &v));

  // 27 fixed bytes come first, the last two being the lengths of the name and the label that
  // follow.
  LorMail info(27, 0);
  info[0] = 0x18;
  info[25] = 4;  // name of 4 bytes
  info[26] = 2;  // label of 2
  info.insert(info.end(), {'N', 'a', 'm', 'e', 'V', '1'});
  SlotInfo s;
  ASSERT_TRUE(ReadDeviceInfo(info.data(), info.size(), &s));
  EXPECT_EQ(s.Name, "Name");
  EXPECT_EQ(s.Label, "V1");
  info.pop_back();  // the label runs past the end
  EXPECT_FALSE(ReadDeviceInfo(info.data(), info.size(), &s));
  // 255 + 2 is 257, which would wrap to 1 in eight bits and seem to fit the 5 bytes left; the
  // lengths must be added in a wider type.
  info[25] = 255;
  EXPECT_FALSE(ReadDeviceInfo(info.data(), info.size(), &s));

  uint8_t status;
  uint16_t crc;
  const uint8_t crcPacked[] = {0x43, 0, 0, 0x5F, 0x3C};
  ASSERT_TRUE(ReadBlockCrc(0x200, crcPacked, 5, &status, &crc));
  EXPECT_EQ(crc, 0x3C5F);
  // The same five bytes fail here because the caller's version selects the aligned layout, which
  // needs a longer mail.
  EXPECT_FALSE(ReadBlockCrc(0x300, crcPacked, 5, &status, &crc));
  const uint8_t cfm[] = {0x41, 0};
  EXPECT_FALSE(ReadStatus(cfm, 2, &status));
}

TEST(LinkDate, EmptyDatesAndCalendarTime) {
  // Each date byte is read by its hex digits: 0x16 is the year 2016, 0x21 day 21.
  const uint8_t zero[5] = {}, ones[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, date[5] = {0x16, 0x03, 0x21, 0x14, 0x05};
  EXPECT_TRUE(LinkDateEmpty(zero));
  EXPECT_TRUE(LinkDateEmpty(ones));
  EXPECT_FALSE(LinkDateEmpty(date));
  const time_t t = LinkDateToTime(date);
  tm parts;
  gmtime_r(&t, &parts);
  EXPECT_EQ(parts.tm_year + 1900, 2016);
  EXPECT_EQ(parts.tm_mon + 1, 3);
  EXPECT_EQ(parts.tm_mday, 21);
  EXPECT_EQ(parts.tm_hour, 14);
  EXPECT_EQ(parts.tm_min, 5);
  EXPECT_EQ(LinkDateText(date), "20160321 14:05");
  // A zero month and day count as 1. Passed on as they are, calendar arithmetic would carry them
  // back to 30 November 2023.
  const uint8_t noMonth[5] = {0x24, 0x00, 0x00, 0x01, 0x02};
  EXPECT_EQ(LinkDateText(noMonth), "20240101 01:02");
}

TEST(TraceMail, LinesOfKnownAndUnknownMails) {
  LorMail count = {0x11, 0, 1, 0};
  EXPECT_EQ(TraceMail(0, count.data(), count.size()),
            std::vector<std::string>{"< LOR_DEVICE_COUNT_CFM Status=0x0 NumDevices=0x1 DeviceNr=0x0"});
  LorMail version = VersionCfm(3, 0x1FF, 0x400, "Fw_V2");
  EXPECT_EQ(TraceMail(0, version.data(), version.size()),
            (std::vector<std::string>{"< LOR_DEVICE_VERSION_CFM DeviceNr=0x0", "  LorVersion=0x01FF MaxMailSize=0x400",
                                      "  DeviceId=0x00A70002 LorTargetData=0x00000100 Mode=0x7",
                                      "  LinkDate=16.03.21.14.05", "  Label=Fw_V2"}));
  LorMail crc = MakeBlockCrcReq(0x300, 0, 0x08040000, 0x1000);
  EXPECT_EQ(TraceMail(0x300, crc.data(), crc.size())[0], "> LOR_BLOCK_CRC_REQ DeviceNr=0x0 Adr=0x08040000 Size=0x1000");
  crc = MakeBlockCrcReq(0x200, 0, 0x08040000, 0x1000);
  EXPECT_EQ(TraceMail(0x200, crc.data(), crc.size())[0], "> LOR_BLOCK_CRC_REQ DeviceNr=0x0 Adr=0x08040000");
  // Sixteen bytes fill a row, so 18 spill two into a second row, labelled with its hexadecimal
  // offset.
  LorMail unknown(18);
  for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = uint8_t(0x60 + i);
  EXPECT_EQ(TraceMail(0, unknown.data(), unknown.size()),
            (std::vector<std::string>{
                "Unknown LOR mail: 60.61.62.63.64.65.66.67.68.69.6A.6B.6C.6D.6E.6F.",
                "            0010: 70.71."}));
  // A known code too short for its fields is shown in hexadecimal, not read past its end.
  LorMail shortInfo = {0x18, 0, 0};
  EXPECT_EQ(TraceMail(0, shortInfo.data(), shortInfo.size()),
            std::vector<std::string>{"Unknown LOR mail: 18.00.00."});
}

}  // namespace
