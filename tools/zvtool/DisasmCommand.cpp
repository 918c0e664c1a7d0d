// zvtool disasm thumb ADDR HEXBYTES...
// Disassembles bytes given in hexadecimal (memory order, any number of arguments that are
// joined) as if they lay at ADDR, one line per instruction: "%08x <length> <text>".
// PC-relative literals inside the given bytes are read from them; other memory reads as
// the 0xEE fill. No symbols are known, so symbolic targets read "<>".
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ThumbDisassembler.h"
#include "ZvToolCommand.h"

namespace {

bool ParseHexBytes(const std::string& Word, std::vector<uint8_t>* Out) {
  std::string digits;
  for (char c : Word) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
    else if (c != '_' && c != ':')
      return false;
  }
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2)
    Out->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

bool ParseAddress(const std::string& Word, uint32_t* Out) {
  std::string text = Word;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  if (text.empty() || text.size() > 8) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *Out = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
  return true;
}

int DisasmMain(const std::vector<std::string>& Args) {
  if (Args.size() < 2 || Args[0] != "thumb") {
    std::fprintf(stderr, "usage: zvtool disasm thumb ADDR HEXBYTES...\n");
    return 2;
  }
  uint32_t base = 0;
  if (!ParseAddress(Args[1], &base)) {
    std::fprintf(stderr, "zvtool disasm: bad address '%s'\n", Args[1].c_str());
    return 2;
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 2; i < Args.size(); ++i) {
    if (!ParseHexBytes(Args[i], &bytes)) {
      std::fprintf(stderr, "zvtool disasm: bad hex bytes '%s'\n", Args[i].c_str());
      return 2;
    }
  }
  if (uint64_t(base) + bytes.size() > 0x100000000ull) {
    std::fprintf(stderr, "zvtool disasm: the bytes run past the end of the address space\n");
    return 2;
  }

  ThumbServices services;
  services.ReadCodeWord = [&](uint32_t Address) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint64_t at = uint64_t(Address) + i - base;
      const uint8_t b = (uint64_t(Address) + i >= base && at < bytes.size()) ? bytes[at] : 0xEE;
      value |= uint32_t(b) << (8 * i);
    }
    return value;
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

ZvToolRegistrar registrar({"disasm", "disasm thumb ADDR HEXBYTES...", &DisasmMain});

}  // namespace
