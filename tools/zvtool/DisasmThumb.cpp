// zvtool disasm thumb ADDR HEXBYTES...
// PC-relative literals inside the given bytes are read from them; other memory reads as
// the 0xEE fill. No symbols are known, so symbolic targets read "<>".
#include <cstdio>
#include <string>
#include <vector>

#include "DisasmForm.h"
#include "ThumbDisassembler.h"

namespace {

int DisasmThumb(const std::vector<std::string>& Options, uint32_t base, const std::vector<uint8_t>& bytes) {
  if (!Options.empty()) {
    std::fprintf(stderr, "zvtool disasm thumb: unknown option '%s'\n", Options[0].c_str());
    return 2;
  }
  ThumbServices services;
  // A literal outside the bytes given is not read.
  services.ReadCodeWord = [&](uint32_t Address, uint32_t* Value) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint64_t at = uint64_t(Address) + i - base;
      if (uint64_t(Address) + i < base || at >= bytes.size()) return false;
      value |= uint32_t(bytes[at]) << (8 * i);
    }
    *Value = value;
    return true;
  };
  SetThumbServices(services);

  size_t pos = 0;
  char text[kThumbTextSize];
  while (pos < bytes.size()) {
    const size_t left = bytes.size() - pos;
    uint8_t window[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    for (size_t i = 0; i < 8 && i < left; ++i) window[i] = bytes[pos + i];
    const uint32_t address = base + static_cast<uint32_t>(pos);
    ThumbDecode record{};
    uint16_t length = 0;
    DisassembleThumb(&record, text, 1, address, window, &length);
    if (length > left) {  // a 32-bit instruction cut off by the end of the bytes
      length = static_cast<uint16_t>(left >= 2 ? 2 : 1);
      if (length == 2)
        std::snprintf(text, sizeof text, ".short\t0x%04x", window[0] | (window[1] << 8));
      else
        std::snprintf(text, sizeof text, ".byte\t0x%02x", window[0]);
    }
    std::printf("%08x %u %s\n", address, unsigned(length), text);
    pos += length;
  }
  SetThumbServices({});
  return 0;
}

DisasmFormRegistrar registrar({"thumb", "", &DisasmThumb});

}  // namespace
