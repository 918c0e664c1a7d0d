// zvtool disasm FORM [--OPTION...] ADDR HEXBYTES...
// Disassembles bytes given in hexadecimal (memory order, any number of arguments that are
// joined) as if they lay at ADDR, one line per instruction: "%08x <length> <text>". The
// forms (instruction sets) register themselves (DisasmForm.h).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DisasmForm.h"
#include "ZvToolCommand.h"

namespace {

// A function-local static is built on the first call, so a form registered from another source
// file during static initialization finds the list ready, whatever order the files initialize in.
std::vector<DisasmForm>& Forms() {
  static std::vector<DisasmForm> forms;
  return forms;
}

// Appends the bytes of one argument to Out. Separators are dropped before the digits are paired,
// so "48:8b" and "4_88b" both give 48 8b.
bool ParseHexBytes(const std::string& Word, std::vector<uint8_t>* Out) {
  std::string digits;
  for (char c : Word) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
    else if (c != '_' && c != ':')
      return false;
  }
  // Counted per argument: a byte cannot be split across two. Out is still untouched on either
  // refusal.
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2)
    Out->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

bool ParseAddress(const std::string& Word, uint32_t* Out) {
  std::string text = Word;
  // A bare "0x" is too short to be stripped and then fails on its 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  // At most eight digits, so the value fits 32 bits.
  if (text.empty() || text.size() > 8) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *Out = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
  return true;
}

void Usage() {
  for (const DisasmForm& f : Forms())
    std::fprintf(stderr, "usage: zvtool disasm %s%s%s ADDR HEXBYTES...\n", f.Name, *f.Options ? " " : "", f.Options);
}

int DisasmMain(const std::vector<std::string>& Args) {
  const DisasmForm* form = nullptr;
  for (const DisasmForm& f : Forms())
    if (!Args.empty() && Args[0] == f.Name) form = &f;
  if (!form) {
    Usage();
    return 2;
  }
  size_t next = 1;
  // Options end at the first argument without "--"; the form gets them unchecked.
  std::vector<std::string> options;
  while (next < Args.size() && Args[next].rfind("--", 0) == 0) options.push_back(Args[next++]);
  if (next >= Args.size()) {
    Usage();
    return 2;
  }
  uint32_t base = 0;
  if (!ParseAddress(Args[next], &base)) {
    std::fprintf(stderr, "zvtool disasm: bad address '%s'\n", Args[next].c_str());
    return 2;
  }
  std::vector<uint8_t> bytes;
  for (size_t i = next + 1; i < Args.size(); ++i) {
    if (!ParseHexBytes(Args[i], &bytes)) {
      std::fprintf(stderr, "zvtool disasm: bad hex bytes '%s'\n", Args[i].c_str());
      return 2;
    }
  }
  // Summed in 64 bits so that it cannot wrap: two bytes at fffffffe just fit, three are refused.
  if (uint64_t(base) + bytes.size() > 0x100000000ull) {
    std::fprintf(stderr, "zvtool disasm: the bytes run past the end of the address space\n");
    return 2;
  }
  return form->Run(options, base, bytes);
}

ZvToolRegistrar registrar({"disasm", "disasm FORM [--OPTION...] ADDR HEXBYTES...", &DisasmMain});

}  // namespace

// Runs as each registrar object is constructed, adding its form to the list DisasmMain searches.
DisasmFormRegistrar::DisasmFormRegistrar(DisasmForm Form) { Forms().push_back(Form); }

const std::vector<DisasmForm>& DisasmForms() { return Forms(); }
