/*
 * Turns a sparse list of named special registers into a full table of 256 rows, so that a lookup
 * by number needs no search and no "not found" case. The table is built once, on the first lookup:
 * placeholder rows go in first, the named rows replace them, and the lower-case names are derived
 * last from the result. The two lookups by number index this table directly, while the lookup by
 * name scans it in ascending order. All three share the one table, which doesn't change after it
 * is built, so the pointers handed out stay valid until static objects are destroyed at exit.
 */
#include "XtensaSpecialRegs.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// One entry of the sparse list: a row and the place it takes in the full table.
struct Named {
  // Used unchecked as an index into Table::Rows, so it must stay below 256.
  uint32_t Number;
  XtensaSpecialReg Row;
};

// The position in this list has no effect on lookups, because Number alone places a row; if a
// number occurred twice, the later entry would win. Numbers left out keep their "RES_xx"
// placeholder, whereas 243 is listed and so reads "Unknown" instead of "Reserved". A Name may have
// at most 15 characters, or its lower-case form is cut short.
const Named kNamed[] = {
    {0, {"LBEG", "LBEG", "Loop begin", "Loop Option"}},
    {1, {"LEND", "LEND", "Loop end", "Loop Option"}},
    {2, {"LCOUNT", "LCNT", "Loop count", "Loop Option"}},
    {3, {"SAR", "SAR", "Shift amount register", "Core Architecture"}},
    {4, {"BR", "BR", "Boolean registers", "Boolean Option"}},
    {5, {"LITBASE", "LITB", "Literal base", "Extended L32R Option"}},
    {12, {"SCOMPARE1", "SCMP", "Expected data value for S32C1I", "Conditional Store Option"}},
    {16, {"ACCLO", "ACLO", "Accumulator low 32 bits", "MAC16 Option"}},
    {17, {"ACCHI", "ACHI", "Accumulator high 8 bits", "MAC16 Option"}},
    {32, {"MR_0", "MR0", "MAC16 data register 0", "MAC16 Option"}},
    {33, {"MR_1", "MR1", "MAC16 data register 1", "MAC16 Option"}},
    {34, {"MR_2", "MR2", "MAC16 data register 2", "MAC16 Option"}},
    {35, {"MR_3", "MR3", "MAC16 data register 3", "MAC16 Option"}},
    {40, {"PREFCTL", "PREF", "Prefetch control", "Prefetch Option"}},
    {72, {"WINDOWBASE", "WBSE", "WindowBase Base of current AR window", "Windowed Register Option"}},
    {73, {"WINDOWSTART", "WSRT", "WindowStart Call-window start bits", "Windowed Register Option"}},
    {83, {"PTEVADDR", "PTEV", "Page table virtual address", "MMU Option"}},
    {89, {"MMID", "MMID", "Memory map ID", "Trace Port Option"}},
    {90, {"RASID", "RSID", "Ring ASID values", "MMU Option"}},
    {91, {"ITLBCFG", "ITCF", "Instruction TLB configuration", "MMU Option"}},
    {92, {"DTLBCFG", "DTCF", "Data TLB configuration", "MMU Option"}},
    {96, {"IBREAKENABLE", "IBEN", "Instruction breakpoint enables", "Debug Option"}},
    {97, {"MEMCTL", "MCTL", "Memory control", "Data Cache Option"}},
    {98, {"CACHEATTR", "CATR", "Cache attributes", "XEA1 Region Protection Option"}},
    {99, {"ATOMCTL", "ATOM", "Atomic operation control", "Conditional Store Option"}},
    {104, {"DDR", "DDR", "Debug data register", "Debug Option"}},
    {106, {"MEPC", "MEPC", "Memory error PC", "Memory ECC/Parity Option"}},
    {107, {"MEPS", "MEPS", "Memory error PS", "Memory ECC/Parity Option"}},
    {108, {"MESAVE", "MESV", "Memory error save", "Memory ECC/Parity Option"}},
    {109, {"MESR", "MESR", "Memory error status", "Memory ECC/Parity Option"}},
    {110, {"MECR", "MECR", "Memory error check", "Memory ECC/Parity Option"}},
    {111, {"MEVADDR", "MEVA", "Memory error virtual address", "Memory ECC/Parity Option"}},
    {128, {"IBREAKA_0", "IBA0", "Instruction breakpoint address 0", "Debug Option"}},
    {129, {"IBREAKA_1", "IBA1", "Instruction breakpoint address 1", "Debug Option"}},
    {144, {"DBREAKA_0", "DBA0", "Data breakpoint address 0", "Debug Option"}},
    {145, {"DBREAKA_1", "DBA1", "Data breakpoint address 1", "Debug Option"}},
    {160, {"DBREAKC_0", "DBC0", "Data breakpoint control 0", "Debug Option"}},
    {161, {"DBREAKC_1", "DBC1", "Data breakpoint control 1", "Debug Option"}},
    {176, {"CONFIGID0", "CID0", "Configuration ID 0", "Core Architecture"}},
    {177, {"EPC_1", "EPC1", "Exception PC level 1", "Exception Option"}},
    {178, {"EPC_2", "EPC2", "Exception PC level 2", "High-Priority Interrupt Option"}},
    {179, {"EPC_3", "EPC3", "Exception PC level 3", "High-Priority Interrupt Option"}},
    {180, {"EPC_4", "EPC4", "Exception PC level 4", "High-Priority Interrupt Option"}},
    {181, {"EPC_5", "EPC5", "Exception PC level 5", "High-Priority Interrupt Option"}},
    {182, {"EPC_6", "EPC6", "Exception PC level 6", "High-Priority Interrupt Option"}},
    {183, {"EPC_7", "EPC7", "Exception PC level 7", "High-Priority Interrupt Option"}},
    {192, {"DEPC", "DEPC", "Double exception PC", "Exception Option"}},
    {194, {"EPS_2", "EPS2", "Exception PS level 2", "High-Priority Interrupt Option"}},
    {195, {"EPS_3", "EPS3", "Exception PS level 3", "High-Priority Interrupt Option"}},
    {196, {"EPS_4", "EPS4", "Exception PS level 4", "High-Priority Interrupt Option"}},
    {197, {"EPS_5", "EPS5", "Exception PS level 5", "High-Priority Interrupt Option"}},
    {198, {"EPS_6", "EPS6", "Exception PS level 6", "High-Priority Interrupt Option"}},
    {199, {"EPS_7", "EPS7", "Exception PS level 7", "High-Priority Interrupt Option"}},
    {208, {"CONFIGID1", "CID1", "Configuration ID 1", "Core Architecture"}},
    {209, {"EXCSAVE_1", "ESV1", "Exception save level 1", "Exception Option"}},
    {210, {"EXCSAVE_2", "ESV2", "Exception save level 2", "High-Priority Interrupt Option"}},
    {211, {"EXCSAVE_3", "ESV3", "Exception save level 3", "High-Priority Interrupt Option"}},
    {212, {"EXCSAVE_4", "ESV4", "Exception save level 4", "High-Priority Interrupt Option"}},
    {213, {"EXCSAVE_5", "ESV5", "Exception save level 5", "High-Priority Interrupt Option"}},
    {214, {"EXCSAVE_6", "ESV6", "Exception save level 6", "High-Priority Interrupt Option"}},
    {215, {"EXCSAVE_7", "ESV7", "Exception save level 7", "High-Priority Interrupt Option"}},
    {224, {"CPENABLE", "CPEN", "Coprocessor enable bits", "Coprocessor Option"}},
    {226, {"INTERRUPT", "INTR", "Interrupt request bits", "Interrupt Option"}},
    {227, {"INTCLEAR", "INTC", "Interrupt clear bits", "Interrupt Option"}},
    {228, {"INTENABLE", "INTE", "Interrupt enable bits", "Interrupt Option"}},
    {230, {"PS", "PS", "Processor state", "Core Architecture"}},
    {231, {"VECBASE", "VECB", "Vector base", "Relocatable Vector Option"}},
    {232, {"EXCCAUSE", "EXCC", "Cause of last exception", "Exception Option"}},
    {233, {"DEBUGCAUSE", "DBGC", "Cause of last debug exception", "Debug Option"}},
    {234, {"CCOUNT", "CCNT", "Cycle count", "Timer Interrupt Option"}},
    {235, {"PRID", "PRID", "Processor ID", "Processor ID Option"}},
    {236, {"ICOUNT", "ICNT", "Instruction count", "Debug Option"}},
    {237, {"ICOUNTLEVEL", "ICLV", "Instruction count level", "Debug Option"}},
    {238, {"EXCVADDR", "EXVA", "Exception virtual address", "Exception Option"}},
    {240, {"CCOMPARE_0", "CCM0", "Cycle count compare 0", "Timer Interrupt Option"}},
    {241, {"CCOMPARE_1", "CCM1", "Cycle count compare 1", "Timer Interrupt Option"}},
    {242, {"CCOMPARE_2", "CCM2", "Cycle count compare 2", "Timer Interrupt Option"}},
    {243, {"UNK_243", "U243", "Unknown", "Unknown"}},
    {244, {"MISC_REG_0", "MSC0", "Miscellaneous register 0", "Miscellaneous Special Registers Option"}},
    {245, {"MISC_REG_1", "MSC1", "Miscellaneous register 1", "Miscellaneous Special Registers Option"}},
    {246, {"MISC_REG_2", "MSC2", "Miscellaneous register 2", "Miscellaneous Special Registers Option"}},
    {247, {"MISC_REG_3", "MSC3", "Miscellaneous register 3", "Miscellaneous Special Registers Option"}},
};

// The placeholder rows point into the character arrays of the same object. A copy would still
// point into the original, so the table is built in place and handed out by reference only.
struct Table {
  XtensaSpecialReg Rows[256];
  // "RES_" plus two hex digits takes 7 bytes with the terminator.
  char ReservedNames[256][8];
  // Exactly full: "R0E" is three characters plus the terminator. A longer pattern would be
  // truncated by snprintf.
  char ReservedShort[256][4];
  char Lower[256][16];
  // The three passes depend on their order: the named rows must overwrite the placeholders, and
  // the lower-case pass must see the final names. Run earlier, it would give "res_e6" for 230
  // instead of "ps".
  Table() {
    for (uint32_t n = 0; n < 256; ++n) {
      std::snprintf(ReservedNames[n], sizeof ReservedNames[n], "RES_%02X", n);
      std::snprintf(ReservedShort[n], sizeof ReservedShort[n], "R%02X", n);
      // The row stores pointers to the two buffers just written, not copies of their text.
      Rows[n] = {ReservedNames[n], ReservedShort[n], "Reserved", "N/A"};
    }
    // Number 230 first holds "RES_E6" and becomes "PS" here; its placeholder text stays in the
    // buffers, but no row refers to it any more.
    for (const Named& named : kNamed) Rows[named.Number] = named.Row;
    for (uint32_t n = 0; n < 256; ++n) {
      size_t i = 0;
      // Stops at the end of the name or after 15 characters, which leaves room for the terminator.
      // The cast to unsigned char is needed because tolower is undefined for negative values other
      // than EOF.
      for (; Rows[n].Name[i] && i + 1 < sizeof Lower[n]; ++i)
        Lower[n][i] = char(std::tolower(static_cast<unsigned char>(Rows[n].Name[i])));
      // i is at most 15 here, so the terminator lands inside the 16-byte buffer even for a name
      // that was cut.
      Lower[n][i] = 0;
    }
  }
};

// Single access point to the table, so no lookup can see it half built.
const Table& TheTable() {
  // A function-local static is constructed on first use, and the language makes concurrent first
  // calls wait for it. Callers that run during static initialization therefore get a complete
  // table too.
  static const Table table;
  return table;
}

}  // namespace

// Only the low eight bits count, so a larger number wraps instead of reading past the rows: 0x1E6
// gives row 0xE6, which is PS.
const XtensaSpecialReg& XtensaSpecialRegTable(uint32_t Number) {
  return TheTable().Rows[Number & 0xFF];
}

// Masks like XtensaSpecialRegTable, so both agree on the row. Results for different numbers lie in
// separate buffers and can be used side by side.
const char* XtensaSpecialRegLower(uint32_t Number) { return TheTable().Lower[Number & 0xFF]; }

// Compares with Name only, so the short form "LCNT" is not found although "lcount" gives 2.
// Placeholder names do match: "res_0e" gives 14, which means a result of 0 or more does not prove
// that the register is a named one. A null pointer gives -1, as an unknown name does.
int FindXtensaSpecialReg(const char* Name) {
  if (!Name) return -1;
  // Ascending order makes the lowest number win if two rows ever share a name. "Ps" matches no
  // earlier row and ends the scan at 230.
  for (int n = 0; n < 256; ++n)
    if (strcasecmp(TheTable().Rows[n].Name, Name) == 0) return n;
  return -1;
}
