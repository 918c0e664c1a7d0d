#include "UpdatePlan.h"

#include <algorithm>

#include "LorMail.h"
#include "Win32Error.h"

namespace lor {

namespace {
// The part of [First, End) that lies outside [Adr, Adr + Size), or inside it (Inside), as
// its first and last address; false when there is none.
bool Part(uint64_t First, uint64_t End, const Region& R, bool Inside, uint64_t* From, uint64_t* To) {
  const uint64_t adr = R.Adr, end = uint64_t(R.Adr) + R.Size;
  if (Inside) {
    *From = std::max(First, adr);
    *To = std::min(End, end);
  } else if (First < adr) {
    *From = First;
    *To = std::min(End, adr);
  } else {
    *From = std::max(First, end);
    *To = End;
  }
  if (*From >= *To) return false;
  --*To;
  return true;
}

std::string RegionText(const Region& R) {
  return Format("0x%08X..0x%08llX", R.Adr, (unsigned long long)(uint64_t(R.Adr) + R.Size - (R.Size ? 1 : 0)));
}
}  // namespace

uint32_t BuildPlan(const LorImage& Image, const Region& R, size_t HeaderBytes, UpdatePlan* Plan, const Region* Running,
                   std::string* Why) {
  *Plan = UpdatePlan{};
  if (R.BlockSize == 0 || R.BlockSize + HeaderBytes > kLorMaxMail) return win32::kInvalidParameter;
  // Every byte of the image goes into the region, or nothing is done: a run skipped would
  // leave the slot without bytes the image holds, and the device would be switched to it.
  // The one exception is a run wholly inside the slot that runs: an image for a two-slot
  // device may hold that slot's own copy (its target information, where the update search
  // looks for it), which is never written.
  auto refuse = [&](const std::string& Text) {
    *Plan = UpdatePlan{};
    if (Why) *Why = Text;
    return uint32_t(win32::kInvalidData);
  };
  const auto inRunning = [&](const ImageBlock& run) {
    return Running && Running->Size && run.Address >= Running->Adr &&
           uint64_t(run.Address) + run.Length() <= uint64_t(Running->Adr) + Running->Size;
  };
  for (const ImageBlock& run : Image.Blocks) {
    const uint64_t end = uint64_t(run.Address) + run.Length();
    uint64_t from = 0, to = 0;
    if (inRunning(run)) continue;
    if (Running && Running->Size && Part(run.Address, end, *Running, true, &from, &to))
      return refuse(Format("the image's bytes at 0x%08llX..0x%08llX lie in the running slot %s",
                           (unsigned long long)from, (unsigned long long)to, RegionText(*Running).c_str()));
    if (Part(run.Address, end, R, false, &from, &to))
      return refuse(Format("the image's bytes at 0x%08llX..0x%08llX lie outside the slot %s",
                           (unsigned long long)from, (unsigned long long)to, RegionText(R).c_str()));
  }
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
  if (Plan->Verify.empty()) return refuse("the image holds no byte for the slot " + RegionText(R));
  return 0;
}

}  // namespace lor
