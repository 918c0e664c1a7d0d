/*
 * Reads the identification bytes, boot flags and memory configuration of a halted SC144xx part and
 * prints them as text for the "8p" command. The display function picks the identification layout,
 * fills a snapshot from the target and passes it to a formatter that touches no hardware. The
 * formatter chooses between a current, an unsupported and an older report by chip number and first
 * identification byte. Reading and formatting must agree on which parts have a block report, since
 * a field that was not read stays zero in the snapshot.
 */
#include "Sc144xxInformation.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "CpuHooks.h"
#include "Sc144xxChip.h"
#include "Sc144xxClockSetup.h"
#include "Sc144xxIntFlash.h"
#include "Sc144xxMaps.h"
#include "TargetAccess.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

namespace {
#define Add(Out, ...) ((Out) += FormatText(__VA_ARGS__))

// The text that starts at Offset of the 12 identification bytes.
std::string IdText(const uint8_t* Id, size_t Offset) {
  // Stops at a zero byte or after byte 11, so the bytes need no terminator. In the current layout
  // a zero size code in byte 3 ends the text from offset 0 after the three type characters; the
  // text from offset 4 is not affected.
  std::string text;
  for (size_t i = Offset; i < 12 && Id[i]; ++i) text += char(Id[i]);
  return text;
}

// An identification byte as a character of a line: a control byte (a NUL would end the
// line's text there) shows as a blank.
char IdChar(uint8_t B) { return B < 0x20 ? ' ' : char(B); }

// A flag counts as set only when both bytes match, so erased flash (0xFF, 0xFF) or a half-written
// pair reads as not set.
bool Pair(const uint8_t* B, char Low, char High) { return B[0] == uint8_t(Low) && B[1] == uint8_t(High); }

// The flags shared by both block layouts: WPROT at 0, FPROG and START where the layout
// keeps them.
void BlockFlags(std::string& Out, const uint8_t* B, size_t Fprog, size_t Start, uint32_t BootFlash) {
  if (Pair(B, 'w', 'W'))
    Out += "  WPROT: Program flash is write protected.\n";
  else
    Add(Out, "  WPROT: Program flash is not write protected. (0x%02X, 0x%02X)\n", B[0], B[1]);
  if (Pair(B + Fprog, 'p', 'P'))
    Out += "  FPROG: Program flash is programmed.\n";
  else
    Add(Out, "  FPROG: Program flash is not programmed. (0x%02X, 0x%02X)\n", B[Fprog], B[Fprog + 1]);
  if (Pair(B + Start, 's', 'S')) {
    Out += "  START: Boot program jumps to PC_START.\n";
    // Stored low byte first, in units of 4 KB: bytes 0xF0, 0x00 give 0x00F0, which boots from
    // 0xF0000.
    const uint32_t pc = uint32_t(B[Start + 3]) << 8 | B[Start + 2];
    Add(Out, "  PC_START: 0x%02X%02X = Boot from 0x%X\n", B[Start + 3], B[Start + 2], pc << 12);
  } else {
    Add(Out, "  START: Boot program jumps to 0x%X. (0x%02X, 0x%02X)\n", BootFlash, B[Start], B[Start + 1]);
  }
}

const char* MemSizeText(uint8_t Code) {
  switch (Code) {
    case 0: return "No ROM.\n";
    case 2: return "No FLASH/2 Mbit ROM.\n";
    case 3: return "No FLASH/3.5 Mbit ROM.\n";
    case 5: return "No FLASH/5 Mbit ROM.\n";
    case 0x50: return "5 Mbit FLASH/No ROM.\n";
    default: return "Unknown MEM_SIZE_ID.\n";
  }
}

// Chips 470 to 479 give the letters their own meaning, so they are handled first. For the others
// kRom starts at 'D': 'G' is index 3, "4 Mbit ROM".
const char* OlderConfigText(uint32_t Chip, uint8_t Letter) {
  if (Chip >= 470 && Chip <= 479) return Letter == 'A' ? "No ROM.\n" : Letter == 'B' ? "320k ROM.\n" : "Unknown configuration.\n";
  static const char* const kRom[] = {"1 Mbit ROM.\n", "2 Mbit ROM.\n", "3 Mbit ROM.\n", "4 Mbit ROM.\n",
                                     "5 Mbit ROM.\n", "6 Mbit ROM.\n", "7 Mbit ROM.\n", "8 Mbit ROM.\n"};
  switch (Letter) {
    case 'A': return "No flash, (10+12+32)k RAM, No data flash.\n";
    case 'B': return "8MBit flash, (10+16+128)k RAM, 64kbit data flash.\n";
    case 'C': return "No ROM.\n";
    default: return Letter >= 'D' && Letter <= 'K' ? kRom[Letter - 'D'] : "Unknown configuration.\n";
  }
}

const char* const kModes[4] = {
    "80 pins mode. CR16 status, DIP & Sbus disabled.\n", "128 pins mode. CR16 status, DIP bus disabled.\n",
    "160 pins mode. OWI selectable.\n", "160 pins mode. 5 wire SDI+ selected.\n"};

// Used both to decide whether block 1 is read and whether it is printed; a part missing from one
// side would show flags from an all-zero block.
bool WithBlockReport(uint32_t Chip) { return Chip == 450 || (Chip >= 480 && Chip <= 482); }
}  // namespace

std::string Sc144xxInformationText(const Sc144xxInformationSnapshot& S) {
  std::string out;
  const uint8_t* id = S.Id;
  const uint8_t* b = S.Block;
  if (Sc144xxInSetN(S.Chip)) {
    out += "SC144xx information:\n";
    Add(out, "  Device type..: '%c%c%c'\n", IdChar(id[0]), IdChar(id[1]), IdChar(id[2]));
    Add(out, "  Revision.....: '%c'\n", IdChar(id[4]));
    Add(out, "  Chip ID......: '%s' '%s'\n", IdText(id, 0).c_str(), IdText(id, 4).c_str());
    if (!WithBlockReport(S.Chip)) return out;
    Add(out, "  Memsize......: 0x%X %s", id[3], MemSizeText(id[3]));
    out += "Information block 1:\n";
    BlockFlags(out, b, 4, 8, 0xF0000);
    return out;
  }
  if (S.CurrentLayout && id[0] == '4') {
    out += "SC144xx information:\n";
    Add(out, "  Device type..: '%c%c%c'\n", IdChar(id[0]), IdChar(id[1]), IdChar(id[2]));
    // The high nibble is a letter number: 0x12 gives 0x41, 'A'. The older 47x parts also print the
    // low nibble, so there the same byte reads "A2".
    Add(out, "  Revision.....: '%c'\n", (id[4] >> 4) | 0x40);
    out += "Support for this chip is not implemented yet.\n";
    return out;
  }
  out += "SC144xx information:\n";
  Add(out, "  Device type.......: '%c%c%c'\n", IdChar(id[0]), IdChar(id[1]), IdChar(id[2]));
  Add(out, "  Chip configuration: '%c' %s", IdChar(id[3]), OlderConfigText(S.Chip, id[3]));
  if (S.Chip >= 470 && S.Chip <= 479) {
    Add(out, "  Chip version......: %c%u\n", (id[4] >> 4) | 0x40, id[4] & 0xF);
  } else {
    Add(out, "  Silicon revision..: '%c'\n", IdChar(id[4]));
    Add(out, "  Mode..............: 0x%X %s", id[5] & 3, kModes[id[5] & 3]);
  }
  out += "Information block 1:\n";
  // In this layout FPROG is at byte 2 and START at byte 4, with PC_START in bytes 6 and 7. The z/Z
  // pair and the size follow from byte 8, where RewriteSc144xxInfoBlock1 writes 7A 5A 08 00, shown
  // here as 0x8 Mbit.
  BlockFlags(out, b, 2, 4, 0x80000);
  if (Pair(b + 8, 'z', 'Z'))
    out += "  Ftrue: FLASH is present.\n";
  else
    Add(out, "  Ftrue: No FLASH (%02X%02X)\n", b[8], b[9]);
  Add(out, "  FSIZE: 0x%X Mbit\n", uint32_t(b[11]) << 8 | b[10]);
  // Example: 0x0145 shows the pull-down enabled (bit 0x400 set means disabled), 5 Mbit internal
  // ROM, internal memory selected and 5 Mbit total flash. The sizes print in hex, so ten appears
  // as A.
  const uint16_t m = S.MemConfig;
  Add(out, "MEM_CONFIG_REG: 0x%04X\n", m);
  Add(out, "  AD0_PD..........: Pull down resistor on pin AD0 is %s", m & 0x400 ? "disabled\n" : "enabled\n");
  Add(out, "  INT_ROM_SIZE....: %X Mbit selected\n", (m >> 6) & 0xF);
  out += m & 0x20 ? "  EXT_MEMORY......: External ROM/FLASH selected\n" : "  EXT_MEMORY......: Internal ROM/FLASH selected\n";
  if (S.Chip == 428 || S.Chip == 429)
    out += m & 0x10 ? "  DATA_FLASH......: Enable DATA FLASH if available\n"
                    : "  DATA_FLASH......: Disable DATA FLASH or no data flash available\n";
  Add(out, "  TOTAL_FLASH_SIZE: %X Mbit selected\n", m & 0xF);
  return out;
}

void DisplaySc144xxInformation() {
  // The hook's answer is preferred; the CpuRunning field counts only when no hook is installed.
  const bool running = CpuHooks.CpuIsRunning ? CpuHooks.CpuIsRunning() : CpuHooks.CpuRunning != 0;
  if (running) {
    ZvPrint("This command cannot be executed while the CPU is running.\n");
    return;
  }
  Sc144xxInformationSnapshot s;
  s.Chip = GetSc144xxChip(false);
  if (!SetSc144xxInterfaceBits(s.Chip)) return;
  // Nothing is shown that could not be read: one line says so instead.
  const bool idRead = SdiAccess.SdiReadMem(0xFFFBF8, s.Id, 12) == 0;
  bool read = true;
  // A set N chip comes here even if the first read failed, and then ends in the error message. For
  // any other chip that failure is no error yet: the older identification address is tried
  // instead.
  if (Sc144xxInSetN(s.Chip) || (idRead && s.Id[0] == '4')) {
    s.CurrentLayout = true;
    read = idRead && (!WithBlockReport(s.Chip) || ReadSc144xxInfoBlock1(s.Chip, s.Block, 16));
  } else {
    // The first read may have filled all 12 bytes, while the older identification replaces only 6;
    // clearing keeps leftovers out of the snapshot.
    std::memset(s.Id, 0, sizeof s.Id);
    // The first failure ends the chain, so the flash controller is switched to the information
    // block only after the identification was read.
    read = SdiAccess.SdiReadMem(0xFFFFFA, s.Id, 6) == 0 && ReadSc144xxInfoBlock1(s.Chip, s.Block, 12) &&
           Sc144xxRead16Checked(0xFFE124, &s.MemConfig);
  }
  if (!read) {
    ZvPrint("Error: The chip information could not be read.\n");
    return;
  }
  // Line by line: one print holds at most 512 characters.
  const std::string text = Sc144xxInformationText(s);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    // The text goes through "%s" because it holds characters read from the chip, and a '%' among
    // them must not act as a format.
    ZvPrint("%s", text.substr(at, next - at).c_str());
    at = next;
  }
}

#undef Add

// The chip test sits here: DisplaySc144xxInformation does not check for a missing chip itself, so
// another caller has to do so first.
ZV_COMPONENT(Sc144xxInformation, kLayerViews) {
  AddCommandHandler("8p", [](const ZvCommandArgs&) {
    if (!RefuseWithoutSc144xxChip()) DisplaySc144xxInformation();
  });
}
