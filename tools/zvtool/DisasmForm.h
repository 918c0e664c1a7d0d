#pragma once
// The forms of "zvtool disasm": one per instruction set, each in its own file, registering
// itself here. The command parses "FORM [--OPTION...] ADDR HEXBYTES..." and hands the form
// the options, the address and the bytes (memory order); the form prints one line per
// instruction, "%08x <length> <text>", and returns the exit code.
#include <cstdint>
#include <string>
#include <vector>

struct DisasmForm {
  const char* Name;     // "thumb", "mips32", ...
  const char* Options;  // for the usage line, e.g. "[--be]"; empty when there are none
  // Options: the "--..." words given after the form's name, in order. A form refuses an
  // option it does not know (message on stderr, exit code 2).
  int (*Run)(const std::vector<std::string>& Options, uint32_t Address, const std::vector<uint8_t>& Bytes);
};

struct DisasmFormRegistrar {
  explicit DisasmFormRegistrar(DisasmForm Form);
};

const std::vector<DisasmForm>& DisasmForms();
