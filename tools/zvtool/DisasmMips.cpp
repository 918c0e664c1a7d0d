// zvtool disasm mips32|micromips [--be] ADDR HEXBYTES...
// No symbols and no register values are known: annotations show plain addresses computed
// from zero registers, and the lui macro forms are off.
#include <cstdio>
#include <string>
#include <vector>

#include "DisasmForm.h"
#include "MipsDisassembler.h"

namespace {

int Run(const char* Form, bool Micro, const std::vector<std::string>& Options, uint32_t base,
        const std::vector<uint8_t>& bytes) {
  MipsDisasmContext ctx;
  for (const std::string& o : Options) {
    if (o == "--be") {
      ctx.BigEndian = true;
    } else {
      std::fprintf(stderr, "zvtool disasm %s: unknown option '%s'\n", Form, o.c_str());
      return 2;
    }
  }
  size_t pos = 0;
  char text[kMipsTextSize];
  while (pos < bytes.size()) {
    const size_t left = bytes.size() - pos;
    uint8_t window[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    for (size_t i = 0; i < 8 && i < left; ++i) window[i] = bytes[pos + i];
    const uint32_t address = base + static_cast<uint32_t>(pos);
    uint16_t length = Micro ? MipsDisassembleMicroMips(ctx, text, address, window)
                            : MipsDisassemble32(ctx, text, address, window);
    if (length > left) {  // an instruction cut off by the end of the bytes
      if (left >= 2) {
        length = 2;
        std::snprintf(text, sizeof text, ".short\t0x%04x",
                      ctx.BigEndian ? window[0] << 8 | window[1] : window[1] << 8 | window[0]);
      } else {
        length = 1;
        std::snprintf(text, sizeof text, ".byte\t0x%02x", window[0]);
      }
    }
    std::printf("%08x %u %s\n", address, unsigned(length), text);
    pos += length;
  }
  return 0;
}

int Mips32(const std::vector<std::string>& Options, uint32_t Address, const std::vector<uint8_t>& Bytes) {
  return Run("mips32", false, Options, Address, Bytes);
}
int MicroMips(const std::vector<std::string>& Options, uint32_t Address, const std::vector<uint8_t>& Bytes) {
  return Run("micromips", true, Options, Address, Bytes);
}

DisasmFormRegistrar mips32({"mips32", "[--be]", &Mips32});
DisasmFormRegistrar micromips({"micromips", "[--be]", &MicroMips});

}  // namespace
