/*
 * Turns a JTAG device id into readable text and, where the id allows it, into a CPU type and a RAM
 * range. The id's manufacturer field picks the path: a lookup in the product table, the split into
 * ARM core fields, or plain numbers. The result stays in shared globals, so an identification has
 * to run before the configuration fix, which reads the CPU type from there and not from a
 * parameter. A type that differs from the configured one prints a warning with the link that
 * starts that fix.
 */
#include "TargetId.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "CpuHooks.h"
#include "TargetAreas.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"

uint32_t IdentifiedCpu = kCpuUnknown;
IdentifiedRange IdentifiedRamStart{1, 0}, IdentifiedRamEnd{1, 0};
ZvHookList<> RamRangeIdentified;

namespace {
// Appends to a bounded text.
struct TextOut {
  char* Text;
  size_t Size;
  size_t Used;
  void Add(const char* Format, ...) __attribute__((format(printf, 2, 3))) {
    // Also catches Size 0, where the subtraction below would wrap around.
    if (Used + 1 >= Size) return;
    va_list args;
    va_start(args, Format);
    const int n = std::vsnprintf(Text + Used, Size - Used, Format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, not what it stored. With Size
    // 10, Used 6 and n 8, only 3 characters fit, so Used becomes 9, the place of the terminator.
    if (n > 0) Used += size_t(n) < Size - Used ? size_t(n) : Size - Used - 1;
  }
};

// A row counts when manufacturer and product both match. The RAM fields mean something only with
// SetsRam. Name carries its own newline because it ends the product line.
struct ProductRow {
  uint32_t Manufacturer;
  uint32_t Product;
  const char* Name;
  uint32_t Cpu;
  bool SetsRam;
  uint32_t RamSpace, RamStart, RamEnd;
};
const ProductRow kProducts[] = {
    {15, 0xFA10, "LMX510x\n", kCpuCr16c, true, 1, 0xEC000, 0xEE7FF},
    {15, 0xFB14, "Pulsar\n", kCpuCr16cPlus, true, 1, 0xEC000, 0xEE7FF},
    {15, 0xFC2D, "SC1442x\n", kCpuCr16c, true, 1, 0, 0x17FF},
    {15, 0xFC2E, "SC1443x, SC1447x\n", kCpuCr16c, true, 1, 0x8000, 0x9FFF},
    {15, 0xFC2F, "SC1445x, SC1448x\n", kCpuCr16cPlus, true, 1, 0x8000, 0x9FFF},
    {15, 0xFC30, "SC1444x\n", kCpuCr16cPlus, true, 1, 0, 0x3FFF},
    {65, 0x0158, "DECT Step9\n", kCpuM8051ew, true, 5, 0x4000000, 0x40000FF},
    // The RAM ends on its last byte (the range is inclusive).
    {124, 0xFC40, "SC14453\n", kCpuM14k, true, 1, 0xBFC00000, 0xBFC03FFF},
    {571, 0xBA00, "JTAG-DP\n", kCpuCortexM, false, 0, 0, 0},
    {571, 0xBA01, "SW-DP\n", kCpuCortexM, false, 0, 0, 0},
    {571, 0xBB11, "DA14xxx\n", kCpuCortexM, false, 0, 0, 0},
    {571, 0xBC11, "CM0\n", kCpuCortexM, false, 0, 0, 0},
    {571, 0xBE12, "CM33\n", kCpuCortexM, false, 0, 0, 0},
};

// Null for an unknown code. The caller prints the result with %s, so each code it tests for needs
// a case here.
const char* ManufacturerText(uint32_t Code) {
  switch (Code) {
    case 15: return "National Semiconductor\n";
    case 65: return "Infineon\n";
    case 124: return "Dialog\n";
    case 571: return "ARM Limited\n";
    case 1927: return "Advanced RISC Machines (ARM)\n";
    case 1935: return "Resonext Communications\n";
    default: return nullptr;
  }
}

// The meaning of the capability depends on the family: 0 is a hard macrocell for families 7, 9 and
// 10, but reserved for 11.
const char* CapabilityText(uint32_t Family, uint32_t Cap) {
  if (Family == 7 || Family == 9 || Family == 10) {
    switch (Cap) {
      case 0: return "ARM Processor pre E extension - hard macrocell\n";
      case 1: return "ARM Processor pre E extension - soft macrocell\n";
      case 4: return "ARM processor with E extension - hard macrocell\n";
      case 5: return "ARM processor with E extension - soft macrocell\n";
      case 6: return "ARM Processor with J extension - hard macrocell\n";
      case 7: return "ARM Processor with J extension - soft macrocell\n";
      case 9: return "Not a recognized executable ARM device (1)\n";
      case 11: return "ARM Embedded Trace Buffer (2)\n";
      case 15: return "Typically used for test chip boundary scan IDs\n";
      default: return "Reserved\n";
    }
  }
  if (Family == 11) {
    switch (Cap) {
      case 6: return "ARM Processor with J extension - hard macrocell\n";
      case 7: return "ARM Processor with J extension - soft macrocell\n";
      case 9: return "Not a recognized executable ARM device (1)\n";
      case 11: return "ARM Trace Buffer (2)\n";
      case 15: return "Typically used for test chip boundary scan IDs\n";
      default: return "Reserved\n";
    }
  }
  return "(unknown)\n";
}
}  // namespace

uint32_t DescribeArmCore(uint32_t Id, char* Text, size_t Size) {
  TextOut out{Text, Size, 0};
  // With Size 1 no Add writes anything, so the terminator has to come from here.
  if (Size) Text[0] = 0;
  // These three fields split the bits that the caller prints as the product. For 0x07926F0F the
  // device is 0x26 (MMU and TCM), the family 9 and the capability 7.
  const uint32_t device = (Id >> 12) & 0xFF;
  const uint32_t family = (Id >> 20) & 0xF;
  const uint32_t cap = (Id >> 24) & 0xF;
  out.Add("    Device: ");
  switch (device) {
    case 0x00: out.Add("Core only\n"); break;
    case 0x20: out.Add("Core with MMU\n"); break;
    case 0x22: out.Add("Core with MMU and half-size caches\n"); break;
    case 0x26: out.Add("Core with MMU and TCM\n"); break;
    case 0x40: out.Add("Core with MPU\n"); break;
    case 0x46: out.Add("Core with MPU and TCM\n"); break;
    case 0x66: out.Add("Core with TCM\n"); break;
    default: out.Add("0x%X (unknown)\n", device); break;
  }
  out.Add("    Family: ");
  // Stays unknown for ARM10 and ARM11: they are named in the text but lead to no CPU type, and so
  // to no mismatch warning.
  uint32_t cpu = kCpuUnknown;
  switch (family) {
    case 7: out.Add("ARM7\n"); cpu = kCpuArm7; break;
    case 9: out.Add("ARM9\n"); cpu = kCpuArm9; break;
    case 10: out.Add("ARM10\n"); break;
    case 11: out.Add("ARM11\n"); break;
    default: out.Add("0x%X (unknown)\n", family); break;
  }
  out.Add("    Capability: 0x%X %s", cap, CapabilityText(family, cap));
  return cpu;
}

void DescribeJtagId(uint32_t Id, char* Text, size_t Size) {
  TextOut out{Text, Size, 0};
  if (Size) Text[0] = 0;
  // Cleared first, so that an id nobody recognizes does not leave the CPU of an earlier
  // identification behind.
  IdentifiedCpu = kCpuUnknown;
  IdentifiedRamStart.Space = IdentifiedRamEnd.Space = 1;
  // Bit 0 is not part of any field. For 0x0BB11477 the manufacturer is 0x23B (571), the product
  // 0xBB11 and the revision 0, which finds the DA14xxx row.
  const uint32_t manufacturer = (Id >> 1) & 0x7FF;
  const uint32_t product = (Id >> 12) & 0xFFFF;
  const uint32_t revision = Id >> 28;
  out.Add("  Manufacturer: 0x%X ", manufacturer);
  const char* maker = ManufacturerText(manufacturer);
  if (manufacturer == 15 || manufacturer == 65 || manufacturer == 124 || manufacturer == 571) {
    out.Add("%s", maker);
    out.Add("  Product: 0x%04X ", product);
    const ProductRow* row = nullptr;
    for (const ProductRow& r : kProducts)
      if (r.Manufacturer == manufacturer && r.Product == product) row = &r;
    if (row) {
      out.Add("%s", row->Name);
      IdentifiedCpu = row->Cpu;
      // Rows without RAM leave the addresses as they are and do not call the hook.
      if (row->SetsRam) {
        IdentifiedRamStart = {row->RamSpace, row->RamStart};
        IdentifiedRamEnd = {row->RamSpace, row->RamEnd};
        // Called only after both ends are set, since the hook passes no arguments and its
        // listeners have to read the globals.
        RamRangeIdentified();
      }
    } else {
      out.Add("(unknown)\n");
      // An ARM Limited product without a row still counts as a Cortex-M; for the other table
      // manufacturers the CPU stays unknown.
      if (manufacturer == 571) IdentifiedCpu = kCpuCortexM;
    }
  } else if (manufacturer == 1927 || manufacturer == 1935) {
    out.Add("%s", maker);
    out.Add("  Product: 0x%04X\n", product);
    // Writes straight into the rest of the buffer, behind what out has stored. out does not see
    // that text, so its length is added afterwards; otherwise the revision line would overwrite
    // it.
    IdentifiedCpu = DescribeArmCore(Id, Text + out.Used, Size - out.Used);
    out.Used += std::strlen(Text + out.Used);
  } else {
    out.Add("(unknown)\n");
    out.Add("  Product: 0x%04X\n", product);
  }
  out.Add("  Revision: 0x%X", revision);

  // An unknown CPU is no mismatch: there would be nothing to configure for.
  if (IdentifiedCpu != kCpuUnknown && IdentifiedCpu != ZvConfig.Cpu) {
    ZvPrintHtml("<font color=red>WARNING</font>: CPU type mismatch:<br>");
    ZvPrintHtml("<p>&nbsp;&nbsp;Setup: %s<br></p>", CpuTypeName(ZvConfig.Cpu));
    ZvPrintHtml("<p>&nbsp;&nbsp;Actual: %s<br></p>", CpuTypeName(IdentifiedCpu));
    ZvPrintHtml(
        "<p>&nbsp;&nbsp;<a href=\"Zv4:FixCpuMismatch\">Click here for automatic "
        "configuration</a><br></p>");
  }
}

void FixCpuMismatch() {
  struct Fix {
    uint32_t Cpu, Module, MaxAddress;
  };
  Fix fix{};
  bool change = true;
  switch (IdentifiedCpu) {
    // The only case with a 24-bit address limit. Memory accesses wrap at MaxAddress, so it has to
    // change together with the CPU.
    case kCpuCr16c: fix = {kCpuCr16c, kModuleSdi, 0xFFFFFF}; break;
    case kCpuCr16cPlus: fix = {kCpuCr16cPlus, kModuleSdi, 0xFFFFFFFF}; break;
    case kCpuM8051ew: fix = {kCpuM8051ew, kModuleOci, 0xFFFFFFFF}; break;
    case kCpuCortexM: fix = {kCpuCortexM, kModuleSwd, 0xFFFFFFFF}; break;
    case kCpuM14k: fix = {kCpuM14k, kModuleEjtag, 0xFFFFFFFF}; break;
    case kCpuXtensa: fix = {kCpuXtensa, kModuleXocd, 0xFFFFFFFF}; break;
    // Other types, ARM7 and ARM9 among them, keep the configuration; the areas are still cleared
    // and the restart still posted.
    default: change = false; break;
  }
  if (change) {
    ZvConfig.Cpu = fix.Cpu;
    ZvConfig.DebugModule = fix.Module;
    ZvConfig.MaxAddress = fix.MaxAddress;
    // Values are then put together with the low byte first; 1 would mean high byte first.
    ZvConfig.Endian = 0;
  }
  ClearTargetAreas();
  // Set before the event is posted, so that the flag is already there when the restart is handled.
  ZvPreferences.Flags |= kPrefRestartPending;
  ZvPostEvent(new ZvCustomEvent(kZvRestart));
}
