/*
 * Turns the chip's trace RAM, or a saved copy of it, into display rows. ReadTraceFromTarget or
 * ReadTraceFile fills a SocTraceImage, UnpackTrace cuts its 64-bit entries into packets with
 * DecodeTracePacket, and TraceRows formats those packets for the window and the text file. The
 * control word kept in the image decides the packet lengths and whether the buffer has wrapped, so
 * it must come from the same capture as the buffer. The image belongs to the caller; the only
 * state held here is the constant mnemonic table.
 */
#include "Da14xxxTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>

#include "Da14xxxChip.h"
#include "Da14xxxRegisterAccess.h"
#include "SafeFile.h"
#include "TargetAccess.h"
#include "Win32Error.h"
#include "ZvHelpers.h"
#include "ZvPrint.h"

namespace {

// snprintf cuts the result at 255 characters, so this is for short fields. TraceTextLine therefore
// joins Record and Data with + instead of passing them through here.
template <typename... Args>
std::string Format(const char* Text, Args... Values) {
  char Buffer[256];
  std::snprintf(Buffer, sizeof Buffer, Text, Values...);
  return Buffer;
}

// Bits Hi..Lo of P.
uint32_t Bits(uint64_t P, unsigned Hi, unsigned Lo) {
  // The field may span at most 32 bits, as the result is cut to that. Bits(P, 62, 60) shifts right
  // by 60 and masks with 7.
  return uint32_t((P >> Lo) & ((uint64_t(1) << (Hi - Lo + 1)) - 1));
}

const std::map<uint32_t, std::string>& DipTable() {
  // Built at the first call and not changed afterwards, so the c_str() pointers that DipMnemonic
  // returns stay valid.
  static const std::map<uint32_t, std::string> Table = [] {
    std::map<uint32_t, std::string> T;
    static const struct {
      const char* Name;
      uint32_t Code;
    } kNamed[] = {
        {"NOP", 0x0}, {"BR", 0x1}, {"BR1", 0x2}, {"JMP", 0x3}, {"JMP1", 0x4}, {"RTN", 0x5},
        {"WNTM1", 0x6}, {"WNTP1", 0x7}, {"WNT", 0x8}, {"WT", 0x9}, {"WTT", 0xA}, {"WSC", 0xB},
        {"SLOTZERO", 0xC}, {"RFEN", 0xD}, {"PAG_ON", 0xE}, {"BK_C", 0xF}, {"BR_IF", 0x11},
        {"BR_IFN", 0x12}, {"JMP_IF", 0x13}, {"JMP_IFN", 0x14}, {"WTFS", 0x16}, {"WTHS", 0x17},
        {"WTSB", 0x18}, {"BCPV", 0x1C}, {"RFDIS", 0x1D}, {"PAG_OFF", 0x1E}, {"T_EVENT", 0x1F},
        {"B_RST", 0x20}, {"B_ST2", 0x21}, {"B_PPT", 0x22}, {"B_XT", 0x24}, {"B_XOFF", 0x26},
        {"B_XON", 0x27}, {"UNLCK", 0x28}, {"B_SR", 0x29}, {"B_XR", 0x2B}, {"EN_SL_ADJ", 0x2C},
        {"B_UNLCK", 0x2D}, {"B_RINV", 0x2E}, {"B_RON", 0x2F}, {"B_ST", 0x31}, {"B_AT", 0x32},
        {"B_RC", 0x33}, {"B_BT", 0x34}, {"B_RC2", 0x36}, {"B_AT2", 0x37}, {"B_WRS2", 0x38},
        {"B_WRS", 0x39}, {"B_AR", 0x3A}, {"B_SFP", 0x3B}, {"B_BR", 0x3C}, {"B_AR2", 0x3F},
        {"D_RST", 0x40}, {"D_INI", 0x41}, {"D_PREP", 0x42}, {"A_NORM", 0x48}, {"A_RX", 0x49},
        {"A_TX", 0x4A}, {"B_DIV4", 0x4D}, {"B_DIV2", 0x4E}, {"B_DIV1", 0x4F}, {"D_LDK", 0x50},
        {"D_LDS", 0x51}, {"D_WRS", 0x52}, {"LD_PTRALL", 0x58}, {"R_LD0", 0x80}, {"R_LDH0", 0x81},
        {"R_LDL0", 0x82}, {"R_LD1", 0x84}, {"R_LDH1", 0x85}, {"R_LDL1", 0x86}, {"R_TX_MOD", 0x8E},
        {"R_RX_MOD", 0x8F}, {"U_PSC", 0x98}, {"LC_STAT", 0x99}, {"U_VINT", 0x9A}, {"U_VNMI", 0x9C},
        {"F_INI", 0xA0}, {"F_RST", 0xA1}, {"F_LD_PTR", 0xA2}, {"F_WRS", 0xA3}, {"BRK", 0xA8},
        {"LC_DATA", 0xA9}, {"U_VINT_IF", 0xAA}, {"U_VINT_IFN", 0xAB}, {"R_RC", 0xF0}, {"R_WRS", 0xF1},
        {"B_BTHM", 0x120}, {"B_BRHD", 0x122}, {"B_BTFM", 0x124}, {"B_BRFD", 0x126}, {"B_BTLM", 0x128},
        {"B_BRLD", 0x12A}, {"B_BTDM", 0x12C}, {"B_BRDD", 0x12E}, {"B_BTHU", 0x130}, {"B_BTHP", 0x131},
        {"B_BRHU", 0x132}, {"B_BRHP", 0x133}, {"B_BTFU", 0x134}, {"B_BTFP", 0x135}, {"B_BRFU", 0x136},
        {"B_BRFP", 0x137}, {"B_BTLU", 0x138}, {"B_BTLP", 0x139}, {"B_BRLU", 0x13A}, {"B_BRLP", 0x13B},
        {"B_BTDU", 0x13C}, {"B_BTDP", 0x13D}, {"B_BRDU", 0x13E}, {"B_BRDP", 0x13F},
    };
    for (const auto& Row : kNamed) T[Row.Code] = Row.Name;
    // Numbered groups of twelve.
    static const struct {
      const char* Prefix;
      uint32_t First;
    } kGroups[] = {{"BK_A", 0xC0}, {"A_LDR", 0xD0}, {"A_LDW", 0xE0}, {"LD_PTR", 0x110}};
    // The suffix is the offset from First: 0xC0 + 3 gives code 0xC3 the name "BK_A3", and the
    // group ends at 0xCB with "BK_A11".
    for (const auto& G : kGroups)
      for (uint32_t n = 0; n < 12; ++n) T[G.First + n] = G.Prefix + std::to_string(n);
    return T;
  }();
  return Table;
}

void ClearImage(SocTraceImage& Image) { std::memset(&Image, 0, sizeof Image); }

}  // namespace

uint64_t SocTraceImage::Entry(uint32_t e) const {
  // Starts with the byte at the highest address, so the value is little-endian whatever the host's
  // byte order: bytes 01 00 00 00 00 00 00 00 give 1. The index is taken modulo 1024 and cannot
  // leave the buffer.
  uint64_t V = 0;
  const uint8_t* P = Buffer + 8 * (e % kTraceEntries);
  for (int i = 7; i >= 0; --i) V = V << 8 | P[i];
  return V;
}

const char* DipMnemonic(uint32_t DipData) {
  const auto& T = DipTable();
  // Only the top 12 bits select the name: 0x0C300005 >> 20 is 0xC3, which is "BK_A3".
  auto It = T.find(DipData >> 20);
  return It == T.end() ? "" : It->second.c_str();
}

SocTracePacket DecodeTracePacket(uint64_t Raw, uint32_t Offset, uint32_t Ctrl) {
  SocTracePacket K;
  K.Offset = uint8_t(Offset);
  K.Raw = Raw;
  // Moves the packet's first bit to bit 63, so the field positions below hold for every start
  // offset. Fields beyond the end of the entry read as zero. The guard is needed because shifting
  // a 64-bit value by 64 is undefined.
  const uint64_t P = Offset < 64 ? Raw << Offset : 0;
  if (!(P >> 63)) {
    // The value 7 in the master field marks a bubble or an error, told apart by bit 59, so it is
    // tested before the field is taken as a master.
    if (Bits(P, 62, 60) == 7) {
      K.Length = 16;
      K.Type = Bits(P, 59, 59) ? kPacketError : kPacketBubble;
      K.Value11 = Bits(P, 58, 48);
    } else {
      const bool Data = Ctrl & kTraceEventData;
      // The packet itself does not say whether a data word follows; the control word does. With a
      // Ctrl from another capture the length would be wrong, and every later packet of the entry
      // would be cut at the wrong place.
      K.Length = Data ? 48 : 16;
      K.Type = Data ? kPacketEventData : kPacketEvent;
      K.Master = Bits(P, 62, 60);
      K.Flag = uint8_t(Bits(P, 59, 59));
      K.Word = Bits(P, 58, 48);
      if (Data) K.Data = Bits(P, 47, 16);
    }
  } else if (!Bits(P, 62, 62)) {
    K.Length = 64;
    K.Type = kPacketArmFlow;
    // Two bits go to address bits 29..28 and 26 bits to 25..0, leaving bits 27..26 zero. For
    // example, 2 in the upper field and 0x40 in the lower give 0x20000040.
    K.AddressA = Bits(P, 57, 56) << 28 | Bits(P, 55, 30);
    K.AddressB = Bits(P, 27, 26) << 28 | Bits(P, 25, 0);
  } else {
    const bool Data = Ctrl & kTraceDipData;
    const bool Write = Bits(P, 61, 61);
    K.Length = Data ? 48 : 16;
    // Adding 2 turns read (5) into read with data (7) and write (6) into write with data (8), so
    // the order of SocTraceType matters here.
    K.Type = (Write ? kPacketDipWrite : kPacketDipRead) + (Data ? 2 : 0);
    K.ErrorCode = Bits(P, 60, 58);
    K.AddressA = Bits(P, 57, 48);
    if (Data) K.DipData = Bits(P, 47, 16);
  }
  return K;
}

// Head counts 16-bit units and is rounded up to whole entries, so a partly written entry is
// included: Head 5 gives (5 + 3) / 4 = 2, that is entries 0 and 1.
std::vector<SocTracePacket> UnpackTrace(const SocTraceImage& Image) {
  std::vector<SocTracePacket> Packets;
  // The write position in entries; 64-bit so that no head value can overflow.
  const uint32_t Next = uint32_t(((uint64_t(Image.Head) + 3) / 4) % kTraceEntries);
  uint32_t First = 0, Count = Next;
  if (Image.Ctrl & kTraceWrapped) {
    // In a wrapped buffer the oldest entry is the one to be overwritten next. With Next 10 and a
    // full-size buffer the order is 10..1023, then 0..9.
    First = Next;
    Count = std::min<uint32_t>(Image.Size / 8, kTraceEntries);
  }
  for (uint32_t i = 0; i < Count; ++i) {
    const uint32_t e = (First + i) % kTraceEntries;
    const uint64_t Raw = Image.Entry(e);
    uint32_t Offset = 0;
    // Packets do not continue into the next entry, so each entry starts again at bit 63. A 48-bit
    // packet leaves room for one of 16 bits; a length that runs past the end is clamped. The loop
    // ends because the decoded length is 16, 48 or 64, never 0.
    while (Offset < 64) {
      SocTracePacket K = DecodeTracePacket(Raw, Offset, Image.Ctrl);
      K.Entry = e;
      Packets.push_back(K);
      Offset += std::min<uint32_t>(K.Length, 64 - Offset);
    }
  }
  return Packets;
}

// Sets magic and version in the caller's image, then writes the whole structure, whatever Size
// says. Commit runs only after a complete write, and its failure is reported like a write error.
bool WriteTraceFile(SocTraceImage& Image, const char* Path) {
  std::memcpy(Image.Magic, "Zv4T", 4);
  Image.Version = kTraceFileVersion;
  // Through the one file helper: no link followed, a new file renamed over the name.
  safefile::FileWriter File;
  if (const int Err = File.Open(Path)) {
    ZvPrint("Cannot create %s: %s\n", Path, safefile::FailureText(Err).c_str());
    return false;
  }
  int Err = File.Write(&Image, sizeof Image) ? 0 : File.Error();
  if (!Err) Err = File.Commit();
  if (Err) {
    ZvPrint("Cannot write %s: %s\n", Path, safefile::FailureText(Err).c_str());
    return false;
  }
  if (!File.Notice().empty()) ZvPrint("%s: %s.\n", Path, File.Notice().c_str());
  return true;
}

bool ReadTraceFile(SocTraceImage& Image, const char* Path) {
  ClearImage(Image);
  ZvPrint("Reading %s\n", Path);
  // A command's argument: through the bounded reader (a pipe or a device is refused, never
  // waited on); at most an image's size is read.
  std::string Text;
  safefile::ReadOptions How;
  How.FollowLink = true;
  How.CutAtLimit = true;
  if (const int Err = safefile::ReadFile(Path, sizeof Image, &Text, How)) {
    ZvPrint("Cannot open %s: %s\n", Path, safefile::ReadFailureText(Err).c_str());
    return false;
  }
  const size_t Done = Text.size();
  // Copied before any check, so the checks can use the named fields. The image was cleared above,
  // so what a short file does not cover reads as zero.
  std::memcpy(reinterpret_cast<uint8_t*>(&Image), Text.data(), Done);
  const uint32_t Header = offsetof(SocTraceImage, Buffer);
  // The argument is formatted before the call, so the message can still quote fields that are
  // cleared here.
  auto Refuse = [&](const std::string& Why) {
    ZvPrint("Cannot load %s: %s\n", Path, Why.c_str());
    ClearImage(Image);
    return false;
  };
  if (Done < 4 || std::memcmp(Image.Magic, "Zv4T", 4) != 0) {
    uint32_t Magic = 0;
    std::memcpy(&Magic, Image.Magic, 4);
    return Refuse(Format("Bad magic 0x%X", Magic));
  }
  if (Done < Header) return Refuse(Format("File too short (%zu bytes)", Done));
  if (Image.Version != kTraceFileVersion) return Refuse(Format("Unknown version 0x%X", Image.Version));
  // Size must be whole 8-byte entries. Bounding it here also keeps Header + Image.Size below from
  // overflowing.
  if (Image.Size > kTraceBufferSize || Image.Size % 8)
    return Refuse(Format("Bad buffer size 0x%X", Image.Size));
  // Head is in 16-bit units, so the limit is 0x2000 / 2 = 0x1000.
  if (Image.Head > kTraceBufferSize / 2)
    return Refuse(Format("Bad write position 0x%X", Image.Head));
  // A full buffer needs 32 + 8192 = 8224 bytes.
  if (Done < Header + Image.Size) return Refuse(Format("File too short (%zu bytes)", Done));
  return true;
}

// Leaves Magic and Version alone; WriteTraceFile sets them. After a false return the image may be
// partly filled, so the caller has to discard it.
bool ReadTraceFromTarget(SocTraceImage& Image, uint32_t Clock) {
  // The control word is written back from what was read of it: one that could not be read
  // (its line printed) freezes nothing and gives no trace.
  uint32_t ctrl = 0, head = 0;
  if (!ReadRegister(SwdAccess.SwdReadMem, kTraceCtrlReg, 4, &ctrl) ||
      !ReadRegister(SwdAccess.SwdReadMem, kTraceHeadReg, 2, &head))
    return false;
  // Ctrl is kept as read, without the added freeze bit. Both writes below derive from it, so they
  // change no bit but kTraceFreeze.
  Image.Ctrl = ctrl;
  Image.Head = head;
  Image.Address = kTraceBufferAddress;
  Image.Size = kTraceBufferSize;
  // A buffer that was not frozen moves while it is read: no trace is taken from it.
  if (!DaWrite32(kTraceCtrlReg, Image.Ctrl | kTraceFreeze)) return false;
  // The result is held back until the trace has been released, so a failed block read does not
  // leave it frozen.
  const bool read = Da14xxxReadBlock(Image.Address, Image.Buffer, Image.Size);
  // (A trace left frozen shows so in TRACE_CTRL_REG at the next look.)
  (void)DaWrite32(kTraceCtrlReg, Image.Ctrl & ~kTraceFreeze);
  Image.Clock = Clock;
  return read;
}

std::vector<SocTraceRow> TraceRows(const SocTraceImage& Image, const std::vector<SocTracePacket>& Packets,
                                   uint32_t Flags, const TraceSymbolText& Symbol) {
  std::vector<SocTraceRow> Rows;
  // These span all event packets with data, whichever master sent them, so a difference is to the
  // previous such event in the trace.
  bool HaveData = false;
  uint32_t LastData = 0;
  for (const SocTracePacket& K : Packets) {
    SocTraceRow R;
    R.Index = Format("%u", K.Entry);
    // The packet's 16-bit groups that lie inside its entry, framed by "xxxx" for the rest.
    const uint32_t Inside = std::min<uint32_t>(K.Length, 64 - K.Offset);
    // The position is shown as the bits left in the entry. A 16-bit packet at offset 16 gives
    // "48:16", then one "xxxx", its own four digits and two more "xxxx", so the groups line up
    // between rows.
    R.Record = Format("%016" PRIX64 " %2u:%u ", K.Raw, 64 - K.Offset, K.Length);
    for (uint32_t i = 0; i < K.Offset / 16; ++i) R.Record += "xxxx";
    for (uint32_t i = 0; i < Inside / 16; ++i)
      R.Record += Format("%04X", uint32_t((K.Raw << K.Offset) >> (48 - 16 * i) & 0xFFFF));
    for (uint32_t i = 0; i < (64 - K.Offset - Inside) / 16; ++i) R.Record += "xxxx";
    switch (K.Type) {
      case kPacketBubble:
      case kPacketError:
        R.Type = K.Type == kPacketBubble ? "Bubble" : "Error";
        R.Decoding = Format("0x%X", K.Value11);
        break;
      case kPacketEvent:
      case kPacketEventData: {
        R.Type = "Event";
        static const char* const kMasters[] = {"ARM ", "DSP ", "DIP "};
        R.Decoding = K.Master < 3 ? kMasters[K.Master] : Format("Master=0x%X ", K.Master);
        R.Decoding += Format("F=%X W=%03X", K.Flag, K.Word);
        if (K.Type == kPacketEventData) {
          R.Data = Format("0x%X ", K.Data);
          if (HaveData) {
            // Unsigned, so a counter that wrapped still gives the right distance: 0x10 after
            // 0xFFFFFFF0 is 0x20. At 16000000 Hz those 32 ticks are 62.5 * 32 = 2000 ns.
            const uint32_t Difference = K.Data - LastData;
            // Without time stamps there is no clock to turn the difference into a time.
            if (Image.Clock)
              R.Data += Format("[%u=%s]", Difference,
                               FormatDuration(1e9 / Image.Clock * Difference).c_str());
            else
              R.Data += Format("[%u]", Difference);
          }
          HaveData = true;
          LastData = K.Data;
        }
        break;
      }
      case kPacketArmFlow: {
        R.Type = "ARM";
        const bool Raw = Flags & kTraceShowRecords;
        R.Space = 1;
        // One row is enough when both addresses agree or when raw records are asked for, which
        // shows the pair as B:A. Otherwise AddressB gets the first row and AddressA the second.
        if (K.AddressA == K.AddressB || Raw) {
          R.Address = K.AddressA;
          R.Decoding = Raw ? Format("%08X:%08X", K.AddressB, K.AddressA) : Format("%08X", K.AddressA);
          R.Data = Symbol ? Symbol(K.AddressA) : "";
          Rows.push_back(R);
        } else {
          R.Address = K.AddressB;
          R.Decoding = Format("%08X", K.AddressB);
          R.Data = Symbol ? Symbol(K.AddressB) : "";
          Rows.push_back(R);
          // Index and Type stay empty, so this row reads as a continuation of the one above.
          SocTraceRow Second;
          Second.Record = R.Record;
          Second.Space = 1;
          Second.Address = K.AddressA;
          Second.Decoding = Format("%08X", K.AddressA);
          Second.Data = Symbol ? Symbol(K.AddressA) : "";
          Rows.push_back(Second);
        }
        // The rows were added above; going on to the common push_back would add one twice.
        continue;
      }
      case kPacketDipRead:
      case kPacketDipWrite:
      case kPacketDipReadData:
      case kPacketDipWriteData: {
        const bool Read = K.Type == kPacketDipRead || K.Type == kPacketDipReadData;
        R.Type = Read ? "DIP rd" : "DIP wr";
        R.Decoding = Format("0x%03X", K.AddressA);
        static const char* const kErrors[] = {"", " Collision", " FIFO overflow", " Stack overflow"};
        R.Decoding += K.ErrorCode < 4 ? kErrors[K.ErrorCode] : Format(" Err=%X", K.ErrorCode);
        // Relies on the two types with data having the highest values. Bits 19..16 of the word are
        // not in the decoding; they show only in the full word in Data.
        if (K.Type >= kPacketDipReadData) {
          R.Decoding += Format(" %s 0x%X", DipMnemonic(K.DipData), K.DipData & 0xFFFF);
          R.Data = Format("0x%08X ", K.DipData);
        }
        break;
      }
      default:
        R.Type = Format("Unknown %X", K.Type);
        break;
    }
    // Drops bubbles alone; error packets are listed whatever the flags say.
    if (K.Type == kPacketBubble && !(Flags & kTraceShowBubbles)) continue;
    Rows.push_back(R);
  }
  return Rows;
}

std::string TraceTextHead(const SocTraceImage& Image) {
  return Format("TRACE_CTRL_REG 0x%X\r\n", Image.Ctrl) + Format("TRACE_BUFFER_HEAD_REG 0x%X\r\n", Image.Head) +
         Format("RTC %u Hz\r\n\r\n", Image.Clock);
}

// The widths are minimums: a longer field moves the rest of the line and is not cut to its column.
std::string TraceTextLine(const SocTraceRow& Row) {
  return Format("%-4s ", Row.Index.c_str()) + Row.Record + " " + Format("%-7s ", Row.Type.c_str()) +
         Format("%-16s ", Row.Decoding.c_str()) + Row.Data + "\r\n";
}
