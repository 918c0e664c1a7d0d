// zvtool disasm xtensa ADDR HEXBYTES...
// L32R literals inside the given bytes are read from them (others are not shown); no
// symbols are known and LITBASE is 0.
#include <cstdio>
#include <string>
#include <vector>

#include "DisasmForm.h"
#include "XtensaDisassembler.h"

namespace {

int DisasmXtensa(const std::vector<std::string>& Options, uint32_t base, const std::vector<uint8_t>& bytes) {
  if (!Options.empty()) {
    std::fprintf(stderr, "zvtool disasm xtensa: unknown option '%s'\n", Options[0].c_str());
    return 2;
  }
  XtensaDisasmServices services;
  services.ReadTarget = [&](uint32_t Address, uint8_t* Buffer, uint32_t Length) {
    for (uint32_t i = 0; i < Length; ++i) {
      const uint64_t at = uint64_t(Address) + i;
      if (at < base || at - base >= bytes.size()) return false;
      Buffer[i] = bytes[at - base];
    }
    return true;
  };
  SetXtensaDisasmServices(services);
  ResetXtensaDecoderState();

  size_t pos = 0;
  char text[kXtensaTextSize];
  while (pos < bytes.size()) {
    const size_t left = bytes.size() - pos;
    uint8_t window[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    for (size_t i = 0; i < 8 && i < left; ++i) window[i] = bytes[pos + i];
    const uint32_t address = base + static_cast<uint32_t>(pos);
    uint16_t length = 0;
    XtensaDisassemble(text, 1, address, window, &length);
    if (length > left) {  // cut off by the end of the bytes
      length = 1;
      std::snprintf(text, sizeof text, ".byte\t0x%02x", window[0]);
      ResetXtensaDecoderState();
    }
    std::printf("%08x %u %s\n", address, unsigned(length), text);
    pos += length;
  }
  SetXtensaDisasmServices({});
  return 0;
}

DisasmFormRegistrar registrar({"xtensa", "", &DisasmXtensa});

}  // namespace
