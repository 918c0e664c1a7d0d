// The tool tips of the CR16 register window's lines (the CpuRegisterLineHelp slot) and the
// value text with its symbol that they share.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "Cr16Cpu.h"
#include "Sdb.h"

namespace {

// Cr16RegisterLineHelp receives its buffer without a length, so the caller must provide at least
// this many bytes.
constexpr size_t kHelpSize = 4096;

struct Bit {
  const char* Name;
  int Lsb, Width;
};

// printf-style appending into the caller's help buffer, cut at its size.
struct HelpText {
  char* Out;
  size_t Used = 0;
  void operator()(const char* Format, ...) __attribute__((format(printf, 2, 3))) {
    // When only the terminator's byte is left, further text is dropped and what is already there
    // stays intact.
    if (Used + 1 >= kHelpSize) return;
    va_list Args;
    va_start(Args, Format);
    const int N = std::vsnprintf(Out + Used, kHelpSize - Used, Format, Args);
    va_end(Args);
    // vsnprintf returns the length the whole text would have had, not what fitted, so the sum is
    // clamped. With Used at 4000, a 200 character text writes 95 characters and Used becomes 4095,
    // not 4200.
    if (N > 0) Used = std::min(Used + size_t(N), kHelpSize - 1);
  }
};

// The symbol holding Address as "name" or "name+0x1C"; Distance gets the offset, ~0 when no
// symbol holds it.
std::string SymbolText(uint32_t Address, uint32_t* Distance) {
  uint32_t Offset = 0;
  SdbSymbol* Symbol = SdbSymbolAt(1, Address, &Offset);
  // The largest distance makes a failed lookup lose against a found symbol in FormatCr16Value.
  if (!Symbol) {
    *Distance = 0xFFFFFFFF;
    return {};
  }
  *Distance = Offset;
  char Text[160];
  if (Offset)
    std::snprintf(Text, sizeof Text, "%s+0x%X", SdbSymbolName(Symbol, false), Offset);
  else
    std::snprintf(Text, sizeof Text, "%s", SdbSymbolName(Symbol, false));
  return Text;
}

// Address is a byte address; registers that hold word addresses must be doubled by the caller.
void AddressLine(HelpText& H, const char* Title, uint32_t Address) {
  uint32_t Distance = 0;
  H("%s%08X: %s", Title, Address, SymbolText(Address, &Distance).c_str());
}

// A bit table: the title with the value (Digits hexadecimal digits), one row per field.
void Table(HelpText& H, const char* Title, int Digits, uint32_t Value, const Bit* Bits, size_t Count) {
  H("<TABLE border=\"1\">");
  H("<TR> <TH align=left>%s</TH> <TH align=center>&nbsp;0x%0*X&nbsp;</TH> </TR>", Title, Digits, Value);
  for (size_t i = 0; i < Count; ++i) {
    // Shifts the field down to bit 0 and masks it to its width: Lsb 16 and Width 16 on 0x00050800
    // give 5. Width must stay below 32, or the shift that builds the mask is undefined.
    const uint32_t Field = (Value >> Bits[i].Lsb) & ((1u << Bits[i].Width) - 1);
    H(Bits[i].Width > 1 ? "<TR> <TD>%s</TD> <TD align=center>%04X</TD> </TR>" : "<TR> <TD>%s</TD> <TD align=center>%x</TD> </TR>",
      Bits[i].Name, Field);
  }
  H("</TABLE>");
}

constexpr Bit kPsrBits[] = {{"Carry", 0, 1},     {"Trace", 1, 1},    {"Low", 2, 1},
                            {"User Mode", 3, 1}, {"Flag", 5, 1},     {"Zero", 6, 1},
                            {"Negative", 7, 1},  {"Local Maskable Interrupts", 9, 1},
                            {"Trace Trap Pending", 10, 1}, {"Global Maskable Interrupts", 11, 1}};
constexpr Bit kCfgBits[] = {{"Data Cache", 2, 1},        {"Lock Data Cache", 3, 1},
                            {"Instruction Cache", 4, 1}, {"Lock Instruction Cache", 5, 1},
                            {"Extended Dispatch Table ", 8, 1}, {"Short Register", 9, 1}};
// Bits without an entry get no row and show only in the title's value; the last entry takes the
// whole upper half as one number.
constexpr Bit kDgsrBits[] = {{"Debug Mode", 0, 1},           {"Core Bus Master", 1, 1},
                             {"Flash Memory Status", 2, 1},  {"ISE Interrupt Pending", 8, 1},
                             {"SW Breakpoint Pending", 9, 1}, {"System Reset", 10, 1},
                             {"CPU Halted", 11, 1},          {"Client Breakpoint Pending", 12, 1},
                             {"BPT/WPT Pending", 16, 16}};

}  // namespace

void FormatCr16Value(uint32_t V, char* Text) {
  uint32_t AsIs = 0, AsWords = 0;
  const std::string Direct = SymbolText(V, &AsIs);
  // The value may be a word address, so twice the value is looked up too. For 0x1000, a symbol
  // 0x40 below 0x1000 loses to one starting exactly at 0x2000. The number printed stays V, and a
  // tie keeps the direct reading.
  const std::string Doubled = SymbolText(V * 2, &AsWords);
  std::snprintf(Text, 128, "%08X: %s", V, AsWords < AsIs ? Doubled.c_str() : Direct.c_str());
}

void Cr16RegisterLineHelp(int Line, char* Html) {
  HelpText H{Html};
  // Lines that match no branch leave this empty string as their help.
  Html[0] = 0;
  const Cr16Shown& S = Cr16Registers;
  char Value[128];
  if (Cr16RegistersUnread() && Line >= 0 && Line <= 22) {
    H("Not read: the registers could not be read at the last look.\n");
    return;
  }
  if (Line == 0) {
    // Pc counts 16-bit words, so 0x800 is shown as byte address 0x1000.
    AddressLine(H, "Program Counter\n", S.Pc * 2);
  } else if (Line == 1 || Line == 2) {
    Table(H, "Processor Status", 4, S.Psr, kPsrBits, std::size(kPsrBits));
  } else if (Line == 3) {
    Table(H, "Configuration", 4, S.Cfg, kCfgBits, std::size(kCfgBits));
  } else if (Line >= 5 && Line <= 15) {
    const int High = Line - 4;
    FormatCr16Value(uint32_t(S.R[High]) << 16 | S.R[High - 1], Value);
    H("(R%d,R%d)\n%s", High, High - 1, Value);
  } else if (Line == 16 || Line == 17) {
    FormatCr16Value(Line == 16 ? S.R12 : S.R13, Value);
    H("%s%s", Line == 16 ? "R12\n" : "R13 (Index Base)\n", Value);
  } else if (Line == 18) {
    AddressLine(H, "Return Address\n", S.Ra * 2);
  } else if (Line == 19) {
    AddressLine(H, "Stack Pointer (Supervisor)\n", S.Sp);
  } else if (Line == 20) {
    AddressLine(H, "Interrupt Table Base\n", S.IntBase);
  } else if (Line == 21) {
    AddressLine(H, "Interrupt Stack Pointer\n", S.Isp);
  } else if (Line == 22) {
    AddressLine(H, "User Stack Pointer\n", S.Usp);
  } else if (Line == 23) {
    Table(H, "Debug Global Status", 8, S.Dgsr, kDgsrBits, std::size(kDgsrBits));
  }
}
