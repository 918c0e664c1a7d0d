#include "UpdatePlan.h"

#include <algorithm>

#include "LorMail.h"
#include "Win32Error.h"

namespace lor {

uint32_t BuildPlan(const LorImage& Image, const Region& R, size_t HeaderBytes, UpdatePlan* Plan) {
  *Plan = UpdatePlan{};
  if (R.BlockSize == 0 || R.BlockSize + HeaderBytes > kLorMaxMail) return win32::kInvalidParameter;
  const uint64_t regionEnd = uint64_t(R.Adr) + R.Size;
  for (const ImageBlock& run : Image.Blocks) {
    const uint64_t end = uint64_t(run.Address) + run.Length();
    if (run.Address < R.Adr || end > regionEnd || run.Data.empty()) continue;
    Plan->TotalBytes += run.Length();
    if (R.SectorSize == 0) {
      Plan->Erase.push_back({run.Address, run.Length(), nullptr});
    } else {
      const uint64_t mask = ~uint64_t(R.SectorSize - 1);
      for (uint64_t at = run.Address; at < end;) {
        const uint64_t sector = at & mask;
        const uint64_t next = std::min<uint64_t>(end, sector + R.SectorSize);
        if (Plan->Erase.empty() || Plan->Erase.back().Address != uint32_t(sector))
          Plan->Erase.push_back({uint32_t(sector), uint32_t(next - at), nullptr});
        at = next;
      }
    }
    auto cut = [&](std::vector<Piece>& list, uint32_t most) {
      for (uint32_t off = 0; off < run.Length(); off += most)
        list.push_back({run.Address + off, std::min(most, run.Length() - off), run.Data.data() + off});
    };
    cut(Plan->Write, R.BlockSize);
    cut(Plan->Verify, kVerifyPiece);
  }
  return 0;
}

}  // namespace lor
