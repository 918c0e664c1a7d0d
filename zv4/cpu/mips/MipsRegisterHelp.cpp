// The tool tips of the MIPS register window's lines (the CpuRegisterLineHelp slot).
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "EjtagModule.h"
#include "MipsCp0Table.h"
#include "MipsCpu.h"
#include "Sdb.h"

namespace {

// The size the Html writer assumes for the caller's buffer. It arrives as a bare pointer, so
// whoever supplies the text for a line must give at least this many bytes.
constexpr size_t kHelpSize = 4096;

// Appends formatted text to the caller's buffer and keeps it terminated after each step. Nothing
// is escaped, so markup in a format or a symbol name goes out as it is.
class Html {
 public:
  explicit Html(char* Buffer) : Buf(Buffer) { Buf[0] = 0; }
  void Add(const char* Format, ...) __attribute__((format(printf, 2, 3))) {
    if (Used >= kHelpSize - 1) return;
    va_list Args;
    va_start(Args, Format);
    const int n = std::vsnprintf(Buf + Used, kHelpSize - Used, Format, Args);
    va_end(Args);
    // vsnprintf returns the length it wanted, not what it wrote. With Used at 4000 and a text of
    // 200, Used is held at 4095, the terminator's place, and further Add calls return at once.
    if (n > 0) Used = (Used + size_t(n) < kHelpSize - 1) ? Used + size_t(n) : kHelpSize - 1;
  }
  // "%08X: " and the symbol text of the address.
  void AddressForm(uint32_t Value, uint32_t SymbolAddress) {
    // The value is printed unchanged while the symbol is looked up by the second address. They
    // differ for code addresses, where bit 0 carries the instruction set mode. Without a symbol
    // just the number appears.
    Add("%08X: ", Value);
    uint32_t Offset = 0;
    if (SdbSymbol* S = SdbSymbolAt(1, SymbolAddress, &Offset)) {
      if (Offset)
        Add("%s+0x%X", SdbSymbolName(S, false), Offset);
      else
        Add("%s", SdbSymbolName(S, false));
    }
  }

 private:
  char* Buf;
  size_t Used = 0;
};

// One bit field of a register table. A null Description is looked up by Name in the CP0 field
// table, so such a name must match the one there; an empty string stays empty.
struct HelpRow {
  uint8_t Msb, Lsb;
  const char* Name;
  const char* Description;
};

// The description of a field of the CP0 field table, "" when it has none.
const char* FieldDescription(uint32_t Reg, uint32_t Sel, const char* Name) {
  if (const Cp0FieldRow* F = MipsCp0Fields(Reg, Sel))
    for (; F->Name; ++F)
      if (std::string_view(F->Name) == Name) return F->Description;
  return "";
}

// Writes one row per field in table order; bits that no row covers are not shown. ExcText, when
// given, replaces the description of the row named ExcCode.
void Table(Html& H, const char* Open, const char* Head, uint32_t Value, uint32_t Reg, uint32_t Sel,
           const HelpRow* Rows, size_t Count, const char* ExcText) {
  H.Add("%s", Open);
  H.Add("<TR> %s <TH align=center>&nbsp;0x%08X&nbsp;</TH> <TH>Description</TH> </TR>", Head, Value);
  for (size_t i = 0; i < Count; ++i) {
    const HelpRow& R = Rows[i];
    const uint32_t Width = R.Msb - R.Lsb + 1;
    // A shift by 32 is undefined in C++, hence the separate full-width mask. For ExcCode {6, 2}
    // and the value 0x20 the width is 5, and (0x20 >> 2) & 0x1F gives 8.
    const uint32_t Field = (Value >> R.Lsb) & (Width >= 32 ? 0xFFFFFFFFu : ((1u << Width) - 1));
    const char* Text = R.Description ? R.Description : FieldDescription(Reg, Sel, R.Name);
    H.Add("<TR> <TD>%s</TD> <TD align=center>%x</TD> <TD>", R.Name, Field);
    if (ExcText && std::string_view(R.Name) == "ExcCode")
      H.Add("%s", ExcText);
    else
      H.Add("%s", Text);
    H.Add("</TD> </TR>");
  }
  H.Add("</TABLE>");
}

const HelpRow kSrsRows[] = {
    {3, 0, "CSS", "Current Shadow Set"},   {9, 6, "PSS", "Previous Shadow Set"},
    {15, 12, "ESS", "Exception Shadow Set"}, {21, 18, "EICSS", "EIC interrupt mode shadow set"},
    {29, 26, "HSS", "Highest Shadow Set"},
};
const HelpRow kStatusRows[] = {
    {0, 0, "IE", "Interrupt Enable"}, {1, 1, "EXL", "Exception Level"}, {2, 2, "ERL", "Error Level"},
    {3, 3, "R0", ""},     {4, 4, "UM", ""},   {9, 8, "IM", "Interrupt Mask"},
    {15, 10, "IPL", "Interrupt Priority Level"}, {17, 16, "Impl", ""}, {18, 18, "ASE", ""},
    {19, 19, "NMI", nullptr}, {20, 20, "SR", nullptr}, {21, 21, "TS", nullptr}, {22, 22, "BEV", nullptr},
    {24, 24, "MX", nullptr},  {25, 25, "RE", nullptr}, {26, 26, "FR", nullptr}, {27, 27, "RP", nullptr},
    {31, 28, "CU", nullptr},
};
const HelpRow kCauseRows[] = {
    {6, 2, "ExcCode", nullptr}, {9, 8, "IP0", nullptr},   {15, 10, "RIPL", nullptr},
    {17, 16, "ASE1", nullptr},  {21, 21, "FDCI", nullptr}, {22, 22, "WP", "Indicates that a watch exception was deferred"},
    {23, 23, "IV", nullptr},    {25, 24, "ASE2", nullptr}, {26, 26, "PCI", nullptr},
    {27, 27, "DC", nullptr},    {29, 28, "CE", nullptr},   {30, 30, "TI", nullptr},
    {31, 31, "BD", nullptr},
};

}  // namespace

void MipsRegisterLineHelp(int Line, char* Buffer) {
  // Constructing the writer empties Buffer, so a line that no branch below handles yields an empty
  // text.
  Html H(Buffer);
  const uint32_t* S = MipsShownRegisters;
  // A register line that shows its register as not read says so, and no value.
  if (MipsRegistersUnread() && Line >= 0 && Line <= 38) {
    H.Add("Not read: the registers could not be read at the last look.\n");
    return;
  }
  if (Line >= 1 && Line <= 30) {
    H.Add("%s (R%u)\n", kMipsRegisterNames[Line], unsigned(Line));
    H.AddressForm(S[Line], S[Line]);
  } else if (Line == 31) {
    H.Add("%s (R%u)\n", "RA", 31u);
    // Bit 0 of a return address is the instruction set mode, not part of the address; it is
    // cleared for the symbol lookup but still shown in the number.
    H.AddressForm(S[31], S[31] & ~1u);
  } else if (Line == 32) {
    H.Add("LO Register\n");
    H.Add("%08X: ", S[kMipsSnapLo]);
  } else if (Line == 33) {
    H.Add("HI Register\n");
    H.Add("%08X: ", S[kMipsSnapHi]);
  } else if (Line == 0) {
    Table(H, "<TABLE border=\"1\">", "<TH>CP0 SRSCtl</TH>", S[kMipsSnapSrsCtl], 12, 2, kSrsRows,
          std::size(kSrsRows), nullptr);
  } else if (Line == 34) {
    Table(H, "<TABLE width=600 border=\"1\">", "<TH>CP0 Status</TH>", S[kMipsSnapStatus], 12, 0,
          kStatusRows, std::size(kStatusRows), nullptr);
  } else if (Line == 35) {
    // Masking to five bits keeps the index within the 32 entries of ExcCodeNames for whatever
    // Cause holds.
    const uint32_t Code = (S[kMipsSnapCause] >> 2) & 31;
    char Exc[160];
    std::snprintf(Exc, sizeof Exc, "Exception code (%s, %s)", ExcCodeNames[Code].Short,
                  ExcCodeNames[Code].Description);
    Table(H, "<TABLE width=600 border=\"1\">", "<TH align=left>CP0 Cause</TH>", S[kMipsSnapCause], 13, 0,
          kCauseRows, std::size(kCauseRows), Exc);
  } else if (Line == 36) {
    // While the core is not in debug mode a nonzero sample is the better answer. A zero sample, or
    // debug mode, falls back to the PC word of the snapshot.
    if (!MipsInDebugMode && S[kMipsSnapPcSample]) {
      H.Add("Program counter sample\n");
      H.AddressForm(S[kMipsSnapPcSample], S[kMipsSnapPcSample] & ~1u);
    } else {
      H.Add("Program counter at last EJTAG debug exception (DEPC)\n");
      H.AddressForm(S[kMipsSnapPc], S[kMipsSnapPc] & ~1u);
    }
  } else if (Line == 37) {
    H.Add("Exception Program Counter\n");
    H.AddressForm(S[kMipsSnapEpc], S[kMipsSnapEpc] & ~1u);
  } else if (Line == 38) {
    H.Add("Address for the most recent address-related exception (BadVAddr)\n");
    H.AddressForm(S[kMipsSnapBadVAddr], S[kMipsSnapBadVAddr]);
  } else if (Line == 39) {
    H.Add("EJTAG Processor Access error:\n");
    // A zero Method stands for no recorded error; its Address is then not shown.
    if (EjtagAccessError.Method) {
      H.Add("Method: %s\n", EjtagAccessMethodName(EjtagAccessError.Method));
      H.AddressForm(EjtagAccessError.Address, EjtagAccessError.Address);
    } else {
      H.Add("No error detected.");
    }
  }
}
