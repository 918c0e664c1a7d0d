// libFuzzer harness over the reader of a QEMU machine's firmware file: the input is the
// ELF file. Every segment handed to the loader lies inside the file; a machine that refuses
// a segment (here one at the top of the address space) stops the load with its reason, and
// a file taken has handed over at least one segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArmElfFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto Check = [](bool Holds) {
    if (!Holds) abort();
  };
  const std::vector<uint8_t> File(Data, Data + Size);
  size_t Segments = 0;
  bool Refused = false;
  std::string Error;
  const bool Loaded = pvsim::qemu::LoadArmElfSegments(
      File, "firmware.elf",
      [&](uint32_t Address, const uint8_t* Bytes, uint32_t Length, std::string* Why) {
        Check(!Refused && Length > 0);
        Check(Bytes >= File.data() && Bytes + Length <= File.data() + File.size());
        ++Segments;
        if (Address >= 0xFFFF0000u) {
          Refused = true;
          *Why = "refused";
          return false;
        }
        return true;
      },
      &Error);
  Check(Loaded == Error.empty());
  Check(!Loaded || (Segments > 0 && !Refused));
  Check(!Refused || Error == "refused");
  return 0;
}
