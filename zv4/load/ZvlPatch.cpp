// Patching (which blocks does the target hold already?), the decision whether the write
// phase follows, and the erase list and erase step.
#include <algorithm>

#include "ZvFlashMonitor.h"
#include "ZvHelpers.h"
#include "ZvMonMaps.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvUtility.h"
#include "ZvlLoad.h"

// ---- shared helpers ------------------------------------------------------------------------

ZvMap* FindMapAt(const TargetAddress& Location) {
  return MapFindAt(Location.Space, Location.Address);
}

namespace {
// The check value of one block, from its area (never past the area's end) or read back.
bool OneBlockCrc(const TargetAddress& Start, uint32_t Size, uint32_t* Crc) {
  if (ZvMap* map = FindMapAt(Start)) {
    const uint64_t room = uint64_t(map->End.Address) - Start.Address + 1;
    return map->Check(Start.Space, Start.Address, uint32_t(std::min<uint64_t>(Size, room)), Crc);
  }
  return ReadBackCrc(Start.Space, Start.Address, Size, Crc);
}

// Adjacent blocks of a monitor-driven area are checked in runs of up to the area's
// CheckRunBytes with one command: when the run's check value is the one its data give, every block of the run holds its data and
// is answered with its own value without a command of its own; otherwise each block of
// the run is checked alone. A run is kept only for the calls that walk it in order within
// one phase.
struct CheckRun {
  const LoadFile* File = nullptr;
  size_t Next = 0, End = 0;  // the blocks of the run still to be asked for
  bool Holds = false;        // the run's value was the expected one
} Checked;

// The file and index of the block at Start with Size (searched from the last run on).
bool FindBlock(const TargetAddress& Start, uint32_t Size, const LoadFile** File, size_t* Index) {
  for (const LoadFile& f : LoadState.LoadFiles) {
    const size_t from = &f == Checked.File ? Checked.Next : 0;
    for (size_t pass = 0; pass < 2; ++pass) {
      const size_t begin = pass ? 0 : from, end = pass ? from : f.Blocks.size();
      for (size_t i = begin; i < end; ++i) {
        const LoadBlock& b = f.Blocks[i];
        if (b.Start.Space == Start.Space && b.Start.Address == Start.Address && b.Size == Size) {
          *File = &f;
          *Index = i;
          return true;
        }
      }
    }
  }
  return false;
}

// The run of adjacent blocks from File->Blocks[First] that one check of Map covers: its
// bytes, and false when the run is the block alone (or would pass the area's end).
bool RunExtent(const LoadFile* File, size_t First, const ZvMonitorMap& Map, uint64_t* Size, size_t* End) {
  const LoadBlock& first = File->Blocks[First];
  const uint64_t limit = Map.CheckRunBytes();
  uint64_t size = first.Size;
  size_t end = First + 1;
  for (; end < File->Blocks.size(); ++end) {
    const LoadBlock& b = File->Blocks[end];
    const LoadBlock& p = File->Blocks[end - 1];
    if (b.Skip || b.Start.Space != first.Start.Space || b.Start.Address != p.Start.Address + p.Size ||
        b.Data != p.Data + p.Size || size + b.Size > limit)
      break;
    size += b.Size;
  }
  *Size = size;
  *End = end;
  return end != First + 1 && uint64_t(first.Start.Address) + size - 1 <= Map.End.Address;
}

// Checks the run that starts at the block File->Blocks[First].
void CheckRunFrom(const LoadFile* File, size_t First) {
  Checked = CheckRun{File, First, First + 1, false};
  const LoadBlock& first = File->Blocks[First];
  // Only a flash monitor's check costs a command of its own per block.
  ZvMap* map = FindMapAt(first.Start);
  const auto* monitorMap = dynamic_cast<ZvMonitorMap*>(map);
  if (!monitorMap || !Monitor.Running) return;
  uint64_t size = 0;
  size_t end = 0;
  if (!RunExtent(File, First, *monitorMap, &size, &end)) return;
  uint32_t crc = 0;
  if (!map->Check(first.Start.Space, first.Start.Address, uint32_t(size), &crc)) return;
  Checked.End = end;
  Checked.Holds = crc == Crc32(first.Data, uint32_t(size));
}
}  // namespace

void ForgetCheckRun() { Checked = CheckRun{}; }

bool BlockCrc(const TargetAddress& Start, uint32_t Size, uint32_t* Crc) {
  const LoadFile* file = nullptr;
  size_t index = 0;
  if (Checked.File && Checked.Next < Checked.End) {
    const LoadBlock& b = Checked.File->Blocks[Checked.Next];
    if (b.Start.Space == Start.Space && b.Start.Address == Start.Address && b.Size == Size) {
      file = Checked.File;
      index = Checked.Next++;
      if (Checked.Holds) {
        *Crc = b.Crc;
        return true;
      }
      return OneBlockCrc(Start, Size, Crc);
    }
  }
  if (!FindBlock(Start, Size, &file, &index)) {
    ForgetCheckRun();
    return OneBlockCrc(Start, Size, Crc);
  }
  CheckRunFrom(file, index);
  if (!*ZvMonFailure() && Checked.End > index + 1) {
    Checked.Next = index + 1;
    if (Checked.Holds) {
      *Crc = file->Blocks[index].Crc;
      return true;
    }
  } else {
    ForgetCheckRun();
  }
  // A failed run check leaves the reason; the block's own check then fails with it.
  return OneBlockCrc(Start, Size, Crc);
}

void PlanFirstCheck() {
  if (!LoadState.LoadRunning || !LoadState.AnyVerify || !Monitor.Running) return;
  ForgetCheckRun();  // as the verification's walk starts
  for (const LoadFile& f : LoadState.LoadFiles) {
    if (!f.Has(kLoadCode | kLoadVerify)) continue;
    for (const LoadBlock& b : f.Blocks) {
      if (b.Skip) continue;
      // The first block the verification asks for: BlockCrc checks its run, or it alone.
      const LoadFile* file = nullptr;
      size_t index = 0;
      if (!FindBlock(b.Start, b.Size, &file, &index)) return;
      auto* map = dynamic_cast<ZvMonitorMap*>(FindMapAt(b.Start));
      if (!map) return;
      uint64_t size = 0;
      size_t end = 0;
      if (RunExtent(file, index, *map, &size, &end)) {
        map->PlanCheck(b.Start.Address, uint32_t(size));
      } else {
        const uint64_t room = uint64_t(map->End.Address) - b.Start.Address + 1;
        map->PlanCheck(b.Start.Address, uint32_t(std::min<uint64_t>(b.Size, room)));
      }
      return;
    }
  }
}

void ZvlPhaseStep::StartWalk() {
  ForgetCheckRun();  // check values of an earlier phase say nothing about this one
  Counter = 0;
  InFile = false;
  File = LoadState.LoadFiles.begin();
  Item = 0;
  StartTicks = ReadTimeStamp();
}

int ZvlPhaseStep::Walk() {
  if (!InFile) {
    if (File == LoadState.LoadFiles.end()) return Finish();
    if (!Takes(*File)) {
      PassOver(*File);
      Counter += uint32_t(ItemCount(*File));
      ++File;
      return kStepAgain;
    }
    BeginFilePhase(Phase, *File);
    Item = 0;
    InFile = true;
  }
  if (Item >= ItemCount(*File)) {
    ++File;
    InFile = false;
    return kStepAgain;
  }
  const int result = Visit(*File, Item);
  ++Item;
  return result;
}

// ---- patching --------------------------------------------------------------------------------

void Zvl_Patch::Begin() {
  if (LoadState.LoadRunning && LoadState.AnyPatch) BeginPhase(1, LoadState.BlockCount);
  Changed = false;
  StartWalk();
}

int Zvl_Patch::Run() {
  if (!LoadState.LoadRunning) return kStepDone;
  if (!LoadState.AnyPatch) {
    LoadState.WriteNeeded = true;  // every block stays needed
    return kStepDone;
  }
  return Walk();
}

bool Zvl_Patch::Takes(const LoadFile& F) const { return F.Has(kLoadCode | kLoadWrite | kLoadPatch); }

void Zvl_Patch::PassOver(LoadFile& F) {
  if (F.Has(kLoadCode | kLoadWrite)) Changed = true;  // written whole
}

int Zvl_Patch::Visit(LoadFile& F, size_t Index) {
  LoadBlock& block = F.Blocks[Index];
  if (block.Skip) return kStepAgain;
  ShowBlock(block.Start, block.Size, Counter);
  ++Counter;
  uint32_t crc = 0;
  if (!BlockCrc(block.Start, block.Size, &crc)) {
    Changed = false;
    FailLoad("Patch", AccessFailureReason("no check value for the block at " +
                                          LocationName(block.Start)));
    return kStepFailed;
  }
  if (crc == block.Crc)
    block.Needed = false;
  else
    Changed = true;
  PostLoadProgress(Counter);
  return kStepAgain;
}

int Zvl_Patch::Finish() {
  if (Changed) {
    LoadState.WriteNeeded = true;
    MarkSectorNeighbours();
  }
  PrintPhaseStats(ReadTimeStamp() - StartTicks, 1, LoadState.BlockCount);
  return kStepDone;
}

namespace {
// Low..High: the MaxSector unit around a block's start.
bool OutsideUnit(const LoadBlock& P, int32_t Space, uint32_t Low, uint32_t High) {
  if (P.Start.Space != Space) return true;
  return P.Start.Address < Low || P.Start.Address > High;
}
}  // namespace

void MarkSectorNeighbours() {
  if (!LoadState.LoadRunning) return;
  for (LoadFile& f : LoadState.LoadFiles) {
    if (!f.Has(kLoadCode | kLoadWrite | kLoadPatch)) continue;
    std::vector<LoadBlock>& blocks = f.Blocks;
    size_t i = 0;
    while (i < blocks.size()) {
      const LoadBlock& b = blocks[i];
      if (b.Skip || !b.Needed) {
        ++i;
        continue;
      }
      const uint32_t low = b.Start.Address - b.Start.Address % b.MaxSector;
      const uint32_t high = low + (b.MaxSector - 1);
      for (size_t p = i; p > 0; --p) {
        LoadBlock& prev = blocks[p - 1];
        if (prev.Needed || OutsideUnit(prev, b.Start.Space, low, high)) break;
        prev.Needed = true;
      }
      size_t n = i + 1;
      while (n < blocks.size() && !OutsideUnit(blocks[n], b.Start.Space, low, high)) {
        blocks[n].Needed = true;
        ++n;
      }
      i = n;
    }
  }
}

int Zvl_CheckWriteOp::Run() {
  if (LoadState.AnyWrite && LoadState.WriteNeeded) {
    LoadState.LoadQueue.push_back(std::make_unique<Zvl_CreateEraseList>());
    LoadState.LoadQueue.push_back(std::make_unique<Zvl_Erase>());
    LoadState.LoadQueue.push_back(std::make_unique<Zvl_CreateChangeList>());
    LoadState.LoadQueue.push_back(std::make_unique<Zvl_CatChangeList>());
    LoadState.LoadQueue.push_back(std::make_unique<Zvl_CreateWriteList>());
    LoadState.LoadQueue.push_back(std::make_unique<Zvl_Write>());
    LoadState.LoadQueue.push_back(std::make_unique<Zvl_VerifyCrc>());
  } else if (!LoadState.AnyPatch) {
    LoadState.LoadQueue.push_back(std::make_unique<Zvl_VerifyBytes>());
  }
  return kStepDone;
}

// ---- erasing -----------------------------------------------------------------------------------

namespace {

void BuildEraseRecords() {
  // The sector last recorded, by space and address, across all files.
  bool haveLast = false;
  TargetAddress last{0, 0};
  for (LoadFile& f : LoadState.LoadFiles) {
    if (!LoadState.LoadRunning) return;
    if (!f.Has(kLoadCode | kLoadWrite)) continue;
    for (const LoadBlock& b : f.Blocks) {
      if (b.Skip || !b.Needed) continue;
      uint64_t address = b.Start.Address;
      uint64_t remaining = b.Size;
      while (remaining > 0) {
        const uint64_t sectorStart = address - address % b.Sector;
        uint64_t n = std::min<uint64_t>(b.Sector, remaining);
        const uint64_t endSector = (address + n) - (address + n) % b.Sector;
        if (endSector != sectorStart) n = std::min(n, endSector - address);
        const TargetAddress sector{b.Start.Space, uint32_t(sectorStart)};
        if (!haveLast || !(sector == last)) {
          haveLast = true;
          last = sector;
          f.Erases.push_back({sector, uint32_t(n), 0});
        } else if (!f.Erases.empty() && f.Erases.back().Start == sector) {
          EraseRecord& r = f.Erases.back();
          r.Size = uint32_t(std::min<uint64_t>(address + n - sectorStart, b.Sector));
          r.Flags = 0;
        }
        address += n;
        remaining -= n;
      }
    }
  }
}

void MergeBlockErases(LoadFile& File) {
  std::vector<EraseRecord>& list = File.Erases;
  for (size_t i = 0; i < list.size(); ++i) {
    EraseRecord& r = list[i];
    if (r.Size != 0x1000 || (r.Start.Address & 0xFFFF) != 0) continue;
    ZvMap* map = FindMapAt(r.Start);
    if (!map || !(map->Caps & MapCapErase64K)) continue;
    size_t followers = 0;
    while (followers < 15 && i + 1 + followers < list.size()) {
      const EraseRecord& next = list[i + 1 + followers];
      if (next.Start.Space != r.Start.Space ||
          next.Start.Address != r.Start.Address + 0x1000u * uint32_t(followers + 1))
        break;
      ++followers;
    }
    if (followers != 15) continue;
    r.Size = 0x10000;
    r.Flags |= MapErase64K;
    list.erase(list.begin() + ptrdiff_t(i + 1), list.begin() + ptrdiff_t(i + 16));
  }
}

}  // namespace

int Zvl_CreateEraseList::Run() {
  if (!LoadState.LoadRunning) return kStepDone;
  LoadState.EraseCount = 0;
  BuildEraseRecords();
  if (ZvPreferences.Flags & kPrefErase64K)
    for (LoadFile& f : LoadState.LoadFiles) MergeBlockErases(f);
  uint32_t count = 0;
  for (const LoadFile& f : LoadState.LoadFiles) count += uint32_t(f.Erases.size());
  LoadState.EraseCount = count;
  return kStepDone;
}

void Zvl_Erase::Begin() {
  if (LoadState.LoadRunning && LoadState.EraseCount != 0) {
    BeginPhase(3, LoadState.EraseCount);
    ControlAllMaps(MapEraseBegin, nullptr);
  }
  StartWalk();
}

int Zvl_Erase::Run() {
  if (!LoadState.LoadRunning || LoadState.EraseCount == 0) return kStepDone;
  return Walk();
}

bool Zvl_Erase::Takes(const LoadFile& F) const { return F.Has(kLoadCode | kLoadWrite); }

int Zvl_Erase::Visit(LoadFile& F, size_t Index) {
  const EraseRecord& r = F.Erases[Index];
  ShowBlock(r.Start, r.Size, Counter);
  ++Counter;
  // A refused erase ends the run: nothing may be written over sectors that were not
  // erased.
  ZvMap* map = FindMapAt(r.Start);
  if (map) LoadState.FlashTouched = true;
  if (map && !map->Erase(r.Start.Space, r.Start.Address, r.Size, r.Flags)) {
    FailLoad("Erase", AccessFailureReason("the area refused the sector at " + LocationName(r.Start)));
    return kStepFailed;
  }
  PostLoadProgress(Counter);
  return kStepAgain;
}

int Zvl_Erase::Finish() {
  const uint64_t ticks = ReadTimeStamp() - StartTicks;
  // The first block goes into a monitor's mailbox while its last erase run works; it is
  // given its command only after the wait below has seen every erase end well.
  PlanFirstWrite();
  ControlAllMaps(MapEraseEnd, nullptr);  // the areas wait until the last erase has finished
  // A monitor that did not finish its last erase stopped in that wait.
  if (*ZvMonFailure()) {
    FailLoad("Erase", ZvMonFailure());
    return kStepFailed;
  }
  PrintPhaseStats(ticks, 3, 0);
  return kStepDone;
}
