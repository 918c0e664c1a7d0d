// libFuzzer harness over the firmware images' Intel HEX reading: any text is read into an
// image or refused; a refused text leaves the image empty, and an image's blocks must come
// out ascending, merged, not empty, and hold TotalSize bytes; the image reads (and the
// target information at a few addresses) stay inside it. Memory out of proportion to an
// input trips the run's RSS limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "HexImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  lor::LorFileInfo info;
  if (lor::ParseIntelHex(Data, Size, &info.Image) != 0) {
    if (!info.Image.Blocks.empty() || info.Image.TotalSize) abort();  // a refused text leaves nothing
    return 0;
  }
  // Ascending, none empty, none overlapping and none that adjoins the one before it unmerged.
  uint64_t held = 0, start = 0, end = 0;
  for (const lor::ImageBlock& b : info.Image.Blocks) {
    if (b.Length() == 0 || (held && (b.Address < start || b.Address <= end))) abort();
    held += b.Length();
    start = b.Address;
    end = uint64_t(b.Address) + b.Length();
  }
  if (held != info.Image.TotalSize || held == 0) abort();
  uint8_t buffer[300];
  for (uint32_t a : {0u, 0x100u, 0x08000000u, 0xFFFFFFF0u}) {
    lor::ReadImage(info.Image, a, buffer, sizeof buffer);
    lor::GetFileTargetInfo(&info, a, 0x00A70002, lor::TargetInfoFormat::V1);
    lor::GetFileTargetInfo(&info, a, 0x00A70002, lor::TargetInfoFormat::V2);
  }
  return 0;
}
