#include "CodePatches.h"

#include <algorithm>
#include <cstring>

#include "DebugModule.h"
#include "ProbeBinding.h"
#include "Sdb.h"
#include "ZvPrint.h"

namespace {
struct Patch {
  int32_t Space;
  uint32_t Address;
  uint32_t Size;
  uint8_t Program[4];  // the program's bytes: what Zv4 shows and writes back
  uint8_t Break[4];    // the break instruction in the target
};
std::vector<Patch> Patches;

std::string Place(const Patch& P) {
  char text[64];
  SdbLocation loc(P.Space, P.Address);
  SdbFormatLocation(text, &loc, false);
  return text;
}

// The target's own bytes, past the patches (which the memory layer's reads show as the
// program's): straight through the debug module.
bool ReadUnderneath(uint32_t Address, uint8_t* Buffer, uint32_t Length) {
  if (ProbeLost.load()) return false;
  DebugModule* module = ConfiguredDebugModule();
  return module && module->ReadMemory(Address, Buffer, Length);
}
bool WriteUnderneath(uint32_t Address, const uint8_t* Data, uint32_t Length) {
  if (ProbeLost.load()) return false;
  DebugModule* module = ConfiguredDebugModule();
  return module && module->WriteMemory(Address, Data, Length);
}

Patch* Find(uint32_t Address) {
  for (Patch& p : Patches)
    if (p.Address == Address) return &p;
  return nullptr;
}

// Where the byte range [Address, Address + Length) and the patch overlap: the first byte of
// each, and how many (0 when they do not).
uint32_t Overlap(const Patch& P, uint32_t Address, uint32_t Length, uint32_t* InRange, uint32_t* InPatch) {
  const uint64_t from = std::max<uint64_t>(Address, P.Address);
  const uint64_t to = std::min<uint64_t>(uint64_t(Address) + Length, uint64_t(P.Address) + P.Size);
  if (from >= to) return 0;
  *InRange = uint32_t(from - Address);
  *InPatch = uint32_t(from - P.Address);
  return uint32_t(to - from);
}
}  // namespace

PatchResult PatchBreakInstruction(int32_t Space, uint32_t Address, const uint8_t* Break, uint32_t Size) {
  if (Find(Address)) return PatchResult::Placed;
  Patch p{Space, Address, Size, {}, {}};
  std::memcpy(p.Break, Break, Size);
  // The program's bytes go back when the patch comes out: bytes that could not be read are
  // never patched over (their put-back would write bytes nobody read over the code).
  if (!ReadUnderneath(Address, p.Program, Size)) return PatchResult::NotRead;
  if (!WriteUnderneath(Address, p.Break, Size)) {
    // A write whose answer failed may still have landed: the program's bytes go back at once.
    (void)WriteUnderneath(Address, p.Program, Size);
    return PatchResult::NotWritten;
  }
  Patches.push_back(p);
  return PatchResult::Placed;
}

bool PatchedProgramBytes(uint32_t Address, uint8_t* Bytes) {
  const Patch* p = Find(Address);
  if (!p) return false;
  std::memcpy(Bytes, p->Program, p->Size);
  return true;
}

bool TakeOutPatch(uint32_t Address) {
  Patch* p = Find(Address);
  if (!p) return true;
  uint8_t now[4];
  if (!ReadUnderneath(p->Address, now, p->Size)) {
    ZvPrint("Cannot take the break instruction at %s out of the target: its bytes could not be read.\n",
            Place(*p).c_str());
    return false;
  }
  if (std::memcmp(now, p->Break, p->Size) != 0) {
    ZvPrint("Breakpoint at %s: the program wrote over its break instruction; its bytes stay as the program wrote them.\n",
            Place(*p).c_str());
  } else if (!WriteUnderneath(p->Address, p->Program, p->Size)) {
    ZvPrint("Cannot take the break instruction at %s out of the target: the program's bytes could not be written back.\n",
            Place(*p).c_str());
    return false;
  }
  Patches.erase(Patches.begin() + (p - Patches.data()));
  return true;
}

bool TakeOutEveryPatch() {
  std::vector<uint32_t> places;
  for (const Patch& p : Patches) places.push_back(p.Address);
  for (const uint32_t a : places) (void)TakeOutPatch(a);
  return Patches.empty();
}

size_t PatchesInTarget() { return Patches.size(); }

std::string PatchPlaces() {
  std::string out;
  for (const Patch& p : Patches) out += (out.empty() ? "" : ", ") + Place(p);
  return out;
}

void ForgetPatches() { Patches.clear(); }

void ShowProgramBytes(uint32_t Address, uint8_t* Buffer, uint32_t Length) {
  for (const Patch& p : Patches) {
    uint32_t inRange = 0, inPatch = 0;
    if (const uint32_t n = Overlap(p, Address, Length, &inRange, &inPatch))
      std::memcpy(Buffer + inRange, p.Program + inPatch, n);
  }
}

bool KeepBreakInstructions(uint32_t Address, const void* Data, uint32_t Length, std::vector<uint8_t>* Sent) {
  bool covers = false;
  for (const Patch& p : Patches) {
    uint32_t inRange = 0, inPatch = 0;
    const uint32_t n = Overlap(p, Address, Length, &inRange, &inPatch);
    if (!n) continue;
    if (!covers) Sent->assign(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Length);
    covers = true;
    std::memcpy(Sent->data() + inRange, p.Break + inPatch, n);
  }
  return covers;
}

void TakeProgramBytes(uint32_t Address, const void* Data, uint32_t Length) {
  for (Patch& p : Patches) {
    uint32_t inRange = 0, inPatch = 0;
    if (const uint32_t n = Overlap(p, Address, Length, &inRange, &inPatch))
      std::memcpy(p.Program + inPatch, static_cast<const uint8_t*>(Data) + inRange, n);
  }
}
