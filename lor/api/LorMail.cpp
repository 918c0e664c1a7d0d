/*
 * Builds the request mails, reads the confirms that answer them, and turns either kind into trace
 * lines. Numbers travel low byte first. The protocol version decides, through AlignedLayout,
 * whether the 32-bit fields of a request start at offset 2 or, after two zero bytes, at offset 4;
 * Head writes that layout and Fields reports it, so the two must change together. The readers
 * check the length before they fill their result, and TraceMail decodes the longer confirms
 * through these same readers. The functions share no changing state.
 */
#include "LorMail.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace lor {

namespace {

// Entry i is byte i taken through eight steps from its top bit down. For i = 1, c starts at
// 0x0100, reaches 0x8000 after seven shifts, and the eighth step gives 0x1021.
std::array<uint16_t, 256> CrcTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i << 8);
    for (int b = 0; b < 8; ++b) c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
    t[i] = c;
  }
  return t;
}

// Bytes are joined one at a time, so a field may lie at an odd offset and the host's byte order
// does not matter.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put32(LorMail& m, uint32_t v) {
  for (int i = 0; i < 4; ++i) m.push_back(uint8_t(v >> (8 * i)));
}
// 0x23 gives 23. A nibble above 9 is not refused: 0x1A gives 20, which is why LinkDateValid tests
// the nibbles before it compares the value.
unsigned Bcd(uint8_t b) { return (b >> 4) * 10u + (b & 0x0F); }

std::string Text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Requests whose 32-bit fields follow DeviceNr: where those fields begin.
size_t Fields(uint16_t Version) { return AlignedLayout(Version) ? 4 : 2; }

LorMail Head(uint8_t Code, uint16_t Version, uint8_t DeviceNr) {
  LorMail m{Code, DeviceNr};
  if (AlignedLayout(Version)) m.insert(m.end(), {0, 0});
  return m;
}

// The region lines of the slot and map confirms.
void RegionLines(std::vector<std::string>& out, const SlotInfo& s) {
  out.push_back(Format("  Adr=0x%08X Size=0x%X", s.Adr, s.Size));
  out.push_back(Format("  EraseSectorSize=0x%X ProgramBlockSize=0x%X", s.EraseSectorSize, s.ProgramBlockSize));
}

// BCD bytes printed in hexadecimal read as their decimal digits, and an empty or out-of-range date
// still shows its raw bytes.
std::string DateLine(const uint8_t* d) {
  return Format("  LinkDate=%02X.%02X.%02X.%02X.%02X", d[0], d[1], d[2], d[3], d[4]);
}

}  // namespace

std::string Format(const char* Fmt, ...) {
  char text[4097];
  va_list a;
  va_start(a, Fmt);
  // vsnprintf cuts longer text and still ends it with a zero, hence a buffer one byte larger than
  // the text it may keep.
  vsnprintf(text, sizeof text, Fmt, a);
  va_end(a);
  return text;
}

// The right shift makes the results differ from the common CRC-16 routines for this polynomial, so
// none of those can replace it. A single byte 0xFF picks entry 0 and gives 0x00FF; no data gives
// the start value 0xFFFF.
uint16_t LorCrc16(const uint8_t* Data, size_t Length) {
  static const std::array<uint16_t, 256> table = CrcTable();
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < Length; ++i) crc = uint16_t((crc >> 8) ^ table[(crc ^ Data[i]) & 0xFF]);
  return crc;
}

// One of the two values has to fill all five bytes; a mix of 0x00 and 0xFF does not count as
// empty.
bool LinkDateEmpty(const uint8_t LinkDate[5]) {
  bool zero = true, ones = true;
  for (int i = 0; i < 5; ++i) {
    zero &= LinkDate[i] == 0x00;
    ones &= LinkDate[i] == 0xFF;
  }
  return zero || ones;
}

// Month 0 and day 0 pass, because LinkDateToTime reads them as 1. Five zero bytes pass too, so a
// caller that must tell "no image" apart has to ask LinkDateEmpty as well.
bool LinkDateValid(const uint8_t LinkDate[5]) {
  static constexpr unsigned kMost[5] = {99, 12, 31, 23, 59};
  for (int i = 0; i < 5; ++i)
    if ((LinkDate[i] >> 4) > 9 || (LinkDate[i] & 0x0F) > 9 || Bcd(LinkDate[i]) > kMost[i]) return false;
  return true;
}

// tm counts years from 1900 and months from 0, so the bytes 24 03 00 become year 124, month 2, day
// 1, which is 1 March 2024. The digits are not checked here.
time_t LinkDateToTime(const uint8_t LinkDate[5]) {
  tm t{};
  t.tm_year = int(2000 + Bcd(LinkDate[0])) - 1900;
  t.tm_mon = int(Bcd(LinkDate[1]) ? Bcd(LinkDate[1]) : 1) - 1;
  t.tm_mday = int(Bcd(LinkDate[2]) ? Bcd(LinkDate[2]) : 1);
  t.tm_hour = int(Bcd(LinkDate[3]));
  t.tm_min = int(Bcd(LinkDate[4]));
  t.tm_isdst = -1;
  return timegm(&t);
}

// Month and day 0 are replaced as in LinkDateToTime, so the text names the same day as the time
// used for comparing.
std::string LinkDateText(const uint8_t d[5]) {
  return Format("%04u%02u%02u %02u:%02u", 2000 + Bcd(d[0]), Bcd(d[1]) ? Bcd(d[1]) : 1,
                Bcd(d[2]) ? Bcd(d[2]) : 1, Bcd(d[3]), Bcd(d[4]));
}

std::string TrimLabel(const std::string& Label) {
  // Whatever follows a zero byte is dropped before the search, so a "_V" behind it is not found.
  // Without a zero byte find gives npos, and min turns that into the full length.
  std::string s = Label.substr(0, std::min(Label.find('\0'), Label.size()));
  size_t at = s.rfind("_V");
  if (at != std::string::npos) s = s.substr(at + 1);
  if (s.size() > 99) s.resize(99);
  return s;
}

// These three requests hold single bytes only, so they look the same in each protocol version and
// need no padding from Head.
LorMail MakeDeviceCountReq() { return {LOR_DEVICE_COUNT_REQ}; }
LorMail MakeDeviceReq(uint8_t Code, uint8_t DeviceNr) { return {Code, DeviceNr}; }
LorMail MakeDeviceModeReq(uint8_t Code, uint8_t DeviceNr, uint8_t Mode) { return {Code, DeviceNr, Mode}; }

LorMail MakeSectorEraseReq(uint16_t Version, uint8_t DeviceNr, uint32_t Adr) {
  LorMail m = Head(LOR_SECTOR_ERASE_REQ, Version, DeviceNr);
  Put32(m, Adr);
  return m;
}

// The longest mail is 4 + 25 * 8 = 204 bytes. Ranges past kLorMaxRanges are left out of it, so a
// caller with more has to send the rest in another mail.
LorMail MakeRangeEraseReq(uint16_t Version, uint8_t DeviceNr, const EraseRange* Ranges, size_t Count) {
  LorMail m = Head(LOR_RANGE_ERASE_REQ, Version, DeviceNr);
  for (size_t i = 0; i < Count && i < kLorMaxRanges; ++i) {
    Put32(m, Ranges[i].Address);
    Put32(m, Ranges[i].Length);
  }
  return m;
}

size_t BlockWriteHeader(uint16_t Version) { return Fields(Version) + 4; }

// No length field is sent: the data runs to the end of the mail, and TraceMail derives its size
// from that. Length is not limited here, so keeping the mail within the permitted size is up to
// the caller.
LorMail MakeBlockWriteReq(uint16_t Version, uint8_t DeviceNr, uint32_t Adr, const uint8_t* Data,
                          size_t Length) {
  LorMail m = Head(LOR_BLOCK_WRITE_REQ, Version, DeviceNr);
  Put32(m, Adr);
  m.insert(m.end(), Data, Data + Length);
  return m;
}

LorMail MakeBlockCrcReq(uint16_t Version, uint8_t DeviceNr, uint32_t Adr, uint32_t Size) {
  LorMail m = Head(LOR_BLOCK_CRC_REQ, Version, DeviceNr);
  Put32(m, Adr);
  Put32(m, Size);
  return m;
}

bool ReadDeviceVersion(const uint8_t* Mail, size_t Length, DeviceVersion* Out, bool Aligned) {
  // The fixed part of the record is 2 + 2 + 4 + 4 + 1 + 5 = 18 bytes. This check also covers the
  // two bytes at offset 4 that the next line reads.
  if (Length < 3 + 18) return false;
  // With the record at offset 3, bytes 4 and 5 are the high byte of LorVersion and the low byte of
  // MaxMailSize: version 0x0200 with size 0x0400 reads as 0x0002 and keeps offset 3. With the
  // record at offset 4 they are LorVersion itself, such as 0x0300.
  size_t r = (Aligned || Get16(Mail + 4) >= 256) ? 4 : 3;
  // At offset 4 the record needs 22 bytes, one more than the first check asked for.
  if (Length < r + 18) return false;
  Out->LorVersion = Get16(Mail + r);
  Out->MaxMailSize = Get16(Mail + r + 2);
  Out->DeviceId = Get32(Mail + r + 4);
  Out->LorTargetData = Get32(Mail + r + 8);
  Out->Mode = Mail[r + 12];
  memcpy(Out->LinkDate, Mail + r + 13, 5);
  // The label has no length byte; it is what remains after the record, possibly nothing.
  Out->Label = Text(Mail + r + 18, std::min<size_t>(Length - r - 18, 255));
  return true;
}

// The slot's number, status, mode and memory map: the first 20 bytes of the device-info
// and map-info confirms (the caller has checked the length).
static void ReadMapFields(const uint8_t* Mail, SlotInfo* Out) {
  Out->DeviceNr = Mail[1];
  Out->Status = Mail[2];
  // In a map confirm this byte is the map number, and TraceMail prints it as such.
  Out->Mode = Mail[3];
  Out->Adr = Get32(Mail + 4);
  Out->Size = Get32(Mail + 8);
  Out->EraseSectorSize = Get32(Mail + 12);
  Out->ProgramBlockSize = Get32(Mail + 16);
}

bool ReadDeviceInfo(const uint8_t* Mail, size_t Length, SlotInfo* Out) {
  if (Length < 27) return false;
  // Both length bytes come before both texts, so the label starts only after the name. With
  // lengths 5 and 4 the mail needs at least 27 + 9 = 36 bytes; Out stays untouched if it is
  // shorter.
  const size_t nameLength = Mail[25], labelLength = Mail[26];
  if (Length < 27 + nameLength + labelLength) return false;
  ReadMapFields(Mail, Out);
  memcpy(Out->LinkDate, Mail + 20, 5);
  Out->Name = Text(Mail + 27, nameLength);
  Out->Label = Text(Mail + 27 + nameLength, labelLength);
  return true;
}

// LinkDate, Name and Label in Out keep the values they had.
bool ReadMapInfo(const uint8_t* Mail, size_t Length, SlotInfo* Out) {
  if (Length < 20) return false;
  ReadMapFields(Mail, Out);
  return true;
}

bool ReadStatus(const uint8_t* Mail, size_t Length, uint8_t* Status) {
  // Length is tested first so that the code byte of an empty mail is not read; such a mail then
  // fails the check below.
  const size_t at = Length && Mail[0] == LOR_DEVICE_COUNT_CFM ? 1 : 2;
  if (Length <= at) return false;
  *Status = Mail[at];
  return true;
}

bool ReadBlockCrc(uint16_t Version, const uint8_t* Mail, size_t Length, uint8_t* Status, uint16_t* Crc) {
  // The padded layout has one more byte after Status, which moves the CRC to an even offset.
  const size_t at = AlignedLayout(Version) ? 4 : 3;
  if (Length < at + 2) return false;
  *Status = Mail[2];
  *Crc = Get16(Mail + at);
  return true;
}

std::vector<std::string> TraceMail(uint16_t Version, const uint8_t* m, size_t n) {
  std::vector<std::string> out;
  auto hex = [&] {
    std::string line = "Unknown LOR mail: ";
    const size_t indent = line.size();
    for (size_t i = 0; i < n; ++i) {
      if (i && i % 16 == 0) {
        out.push_back(line);
        // The offset text is 7 characters long, so with the indent shortened by 7 the bytes line
        // up under those of the first line.
        line = std::string(indent - 7, ' ') + Format(" %04X: ", unsigned(i));
      }
      line += Format("%02X.", m[i]);
    }
    out.push_back(line);
  };
  // The code byte is read further down, so an empty mail has to leave here.
  if (n == 0) {
    out.push_back("Unknown LOR mail: ");
    return out;
  }
  // A mail too short for its code's fields is shown in hexadecimal.
  auto need = [&](size_t k) {
    if (n >= k) return true;
    hex();
    return false;
  };
  static const char* kTl[] = {"LOR_TL_CLIENT_ABSENT", "LOR_TL_CLIENT_PRESENT", "LOR_TL_SERVER_ABSENT",
                              "LOR_TL_SERVER_PRESENT"};
  const size_t f = Fields(Version);
  // Mails of plain byte fields: their line shows bytes 1 to 3 as the text names them.
  static const struct {
    uint8_t Code, Need;
    const char* Text;
  } kPlain[] = {
      {LOR_DEVICE_COUNT_REQ, 1, "> LOR_DEVICE_COUNT_REQ"},
      {LOR_DEVICE_COUNT_CFM, 4, "< LOR_DEVICE_COUNT_CFM Status=0x%X NumDevices=0x%X DeviceNr=0x%X"},
      {LOR_DEVICE_VERSION_REQ, 2, "> LOR_DEVICE_VERSION_REQ DeviceNr=0x%X"},
      {LOR_DEVICE_NAME_REQ, 2, "> LOR_DEVICE_NAME_REQ DeviceNr=0x%X"},
      {LOR_DEVICE_INFO_REQ, 3, "> LOR_DEVICE_INFO_REQ DeviceNr=0x%X Mode=0x%X"},
      {LOR_MAP_COUNT_REQ, 2, "> LOR_MAP_COUNT_REQ DeviceNr=0x%X"},
      {LOR_MAP_COUNT_CFM, 4, "< LOR_MAP_COUNT_CFM DeviceNr=0x%X Status=0x%X NumMaps=0x%X"},
      {LOR_MAP_INFO_REQ, 3, "> LOR_MAP_INFO_REQ DeviceNr=0x%X MapNr=0x%X"},
      {LOR_SECTOR_ERASE_CFM, 3, "< LOR_SECTOR_ERASE_CFM DeviceNr=0x%X Status=0x%X"},
      {LOR_RANGE_ERASE_CFM, 3, "< LOR_RANGE_ERASE_CFM DeviceNr=0x%X Status=0x%X"},
      {LOR_BLOCK_WRITE_CFM, 3, "< LOR_BLOCK_WRITE_CFM DeviceNr=0x%X Status=0x%X"},
      {LOR_MODE_REQ, 3, "> LOR_MODE_REQ DeviceNr=0x%X Mode=0x%X"},
      {LOR_MODE_CFM, 3, "< LOR_MODE_CFM DeviceNr=0x%X Status=0x%X"},
  };
  for (const auto& p : kPlain) {
    if (p.Code != m[0]) continue;
    // Need is one more than the number of values the text prints. A new table entry must keep to
    // that and print at most three values, since only bytes 1 to 3 are passed.
    if (need(p.Need)) {
      char line[128];
      const uint8_t b1 = n > 1 ? m[1] : 0, b2 = n > 2 ? m[2] : 0, b3 = n > 3 ? m[3] : 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      // Texts with fewer than three fields are fine: printf ignores surplus arguments.
      snprintf(line, sizeof line, p.Text, b1, b2, b3);
#pragma GCC diagnostic pop
      out.push_back(line);
    }
    // This also ends a mail that was too short, whose hexadecimal lines are already in the list.
    return out;
  }
  switch (m[0]) {
    case 0x00: case 0x01: case 0x02: case 0x03:
      out.push_back(kTl[m[0]]);
      break;
    case LOR_DEVICE_VERSION_CFM: {
      DeviceVersion v;
      if (!ReadDeviceVersion(m, n, &v)) {
        hex();
        break;
      }
      out.push_back(Format("< LOR_DEVICE_VERSION_CFM DeviceNr=0x%X", m[1]));
      out.push_back(Format("  LorVersion=0x%04X MaxMailSize=0x%X", v.LorVersion, v.MaxMailSize));
      out.push_back(Format("  DeviceId=0x%08X LorTargetData=0x%08X Mode=0x%X", v.DeviceId, v.LorTargetData, v.Mode));
      out.push_back(DateLine(v.LinkDate));
      out.push_back("  Label=" + v.Label);
      break;
    }
    case LOR_DEVICE_NAME_CFM:
      // The check keeps n - 3 from wrapping below zero.
      if (need(3))
        out.push_back(Format("< LOR_DEVICE_NAME_CFM DeviceNr=0x%X Status=0x%X Name=", m[1], m[2]) +
                      Text(m + 3, std::min<size_t>(n - 3, 255)));
      break;
    case LOR_DEVICE_INFO_CFM: case LOR_MAP_INFO_CFM: {
      SlotInfo s;
      const bool slot = m[0] == LOR_DEVICE_INFO_CFM;
      if (!(slot ? ReadDeviceInfo(m, n, &s) : ReadMapInfo(m, n, &s))) {
        hex();
        break;
      }
      // The slot line ends in a space; TraceStatusMail takes it off for its own log.
      out.push_back(slot ? Format("< LOR_DEVICE_INFO_CFM DeviceNr=0x%X Status=0x%X Mode=0x%X ", s.DeviceNr, s.Status, s.Mode)
                         : Format("< LOR_MAP_INFO_CFM DeviceNr=0x%X Status=0x%X MapNr=0x%X", s.DeviceNr, s.Status, s.Mode));
      RegionLines(out, s);
      if (!slot) break;
      out.push_back(DateLine(s.LinkDate));
      out.push_back("  Name=" + s.Name);
      out.push_back("  Label=" + s.Label);
      break;
    }
    case LOR_SECTOR_ERASE_REQ:
      if (need(f + 4)) out.push_back(Format("> LOR_SECTOR_ERASE_REQ DeviceNr=0x%X Adr=0x%08X", m[1], Get32(m + f)));
      break;
    case LOR_RANGE_ERASE_REQ:
      if (!need(f)) break;
      out.push_back(Format("> LOR_RANGE_ERASE_REQ DeviceNr=0x%X", m[1]));
      // Only full pairs are printed. A padded mail of 20 bytes has pairs at offsets 4 and 12; a
      // remainder under 8 bytes is passed over.
      for (size_t at = f; at + 8 <= n; at += 8)
        out.push_back(Format("  StartAdr=0x%08X Size=0x%08X", Get32(m + at), Get32(m + at + 4)));
      break;
    case LOR_BLOCK_WRITE_REQ:
      // Size is computed from the mail's length: 264 bytes in the padded layout give 264 - 4 - 4 =
      // 256, printed as 0x100.
      if (need(f + 4))
        out.push_back(Format("> LOR_BLOCK_WRITE_REQ DeviceNr=0x%X Adr=0x%08X Size=0x%X", m[1], Get32(m + f),
                             unsigned(n - f - 4)));
      break;
    case LOR_BLOCK_CRC_REQ:
      if (!need(f + 8)) break;
      if (AlignedLayout(Version))
        out.push_back(Format("> LOR_BLOCK_CRC_REQ DeviceNr=0x%X Adr=0x%08X Size=0x%X", m[1], Get32(m + f), Get32(m + f + 4)));
      else
        out.push_back(Format("> LOR_BLOCK_CRC_REQ DeviceNr=0x%X Adr=0x%08X", m[1], Get32(m + f)));
      break;
    case LOR_BLOCK_CRC_CFM: {
      uint8_t status;
      uint16_t crc;
      if (!ReadBlockCrc(Version, m, n, &status, &crc)) {
        hex();
        break;
      }
      out.push_back(Format("< LOR_BLOCK_CRC_CFM DeviceNr=0x%X Status=0x%X Crc=0x%04X", m[1], status, crc));
      break;
    }
    default:
      hex();
  }
  return out;
}

}  // namespace lor
