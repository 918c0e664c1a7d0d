// zvtool disasm cr16c ADDR HEXBYTES...
// No symbols and no dispatch table are known, so addresses stay numbers. Bytes past the
// end read as the 0xEE fill; an instruction cut off by the end is shown as data.
#include <cstdio>
#include <string>
#include <vector>

#include "Cr16Disassembler.h"
#include "DisasmForm.h"

namespace {

int DisasmCr16(const std::vector<std::string>& Options, uint32_t Base, const std::vector<uint8_t>& Bytes) {
  if (!Options.empty()) {
    std::fprintf(stderr, "zvtool disasm cr16c: unknown option '%s'\n", Options[0].c_str());
    return 2;
  }
  SetCr16Services({});
  char Text[kCr16TextSize];
  size_t Pos = 0;
  while (Pos < Bytes.size()) {
    const size_t Left = Bytes.size() - Pos;
    uint8_t Window[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    for (size_t i = 0; i < 8 && i < Left; ++i) Window[i] = Bytes[Pos + i];
    const uint32_t Address = Base + uint32_t(Pos);
    uint16_t Length = 0;
    Cr16Disassemble(Text, 1, Address, Window, &Length);
    if (Length > Left) {
      Length = uint16_t(Left >= 2 ? 2 : 1);
      if (Length == 2)
        std::snprintf(Text, sizeof Text, ".word  %04X", Window[0] | Window[1] << 8);
      else
        std::snprintf(Text, sizeof Text, ".byte  %02X", Window[0]);
    }
    std::printf("%08x %u %s\n", Address, unsigned(Length), Text);
    Pos += Length;
  }
  return 0;
}

DisasmFormRegistrar Registrar({"cr16c", "", &DisasmCr16});

}  // namespace
