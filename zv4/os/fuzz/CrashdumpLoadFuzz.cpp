// libFuzzer harness over the crash-dump parser and the reads of the offline target: any
// bytes are parsed; a parsed image is read across its sections, at both ends of the
// address space, and its registers by index, also past the section's data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CrashdumpImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  CrashdumpImage image;
  std::string error;
  if (!ParseCrashdump(Data, Size, &image, &error)) return 0;
  uint8_t buffer[9000];
  for (const CrashdumpSection& s : image.Sections) {
    ReadImageMemory(image, s.Space, s.Address, buffer, sizeof buffer);
    ReadImageMemory(image, s.Space, s.Address + uint32_t(s.Data.size()) - 1, buffer, 16);
  }
  ReadImageMemory(image, 1, 0xFFFFFFF0u, buffer, 64);
  ReadImageMemory(image, 1, 0, buffer, sizeof buffer);
  uint32_t value = 0;
  for (int reg = -1; reg < 40; ++reg) ImageCpuRegister(image, reg, &value);
  for (uint32_t id = 0; id < 300; id += 7) ImageSdiRegister(image, id);
  return 0;
}
