// The end of a run: the changes that must be written, joined and cut into write records,
// the write step (LZF-compressed where the area takes it), and the verification by CRC or
// byte by byte.
#include <lzf.h>

#include <algorithm>

#include "Sdb.h"
#include "ZvHtml.h"
#include "TargetMemory.h"
#include "ZvFlashMonitor.h"
#include "ZvMonMaps.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvUtility.h"
#include "ZvlLoad.h"

namespace {
constexpr uint32_t kCompressBuffer = 8192;
constexpr uint32_t kVerifyBuffer = 16384;
constexpr uint32_t kMaxVerifyErrors = 100;
}  // namespace

int Zvl_CreateChangeList::Run() {
  if (!LoadState.LoadRunning) return kStepDone;
  for (LoadFile& f : LoadState.LoadFiles) {
    if (!LoadState.LoadRunning) break;
    if (!f.Has(kLoadCode | kLoadWrite)) continue;
    for (const LoadBlock& b : f.Blocks)
      if (!b.Skip && b.Needed) f.Changes.push_back({b.Start, b.Size, b.Data, b.Chunk});
  }
  return kStepDone;
}

int Zvl_CatChangeList::Run() {
  if (!LoadState.LoadRunning) return kStepDone;
  for (LoadFile& f : LoadState.LoadFiles) {
    if (!LoadState.LoadRunning) break;
    if (!f.Has(kLoadCode | kLoadWrite)) continue;
    std::vector<LoadChange>& list = f.Changes;
    std::vector<LoadChange> joined;
    joined.reserve(list.size());
    for (const LoadChange& n : list) {
      if (!joined.empty()) {
        LoadChange& c = joined.back();
        if (n.Start.Space == c.Start.Space && n.Start.Address == c.Start.Address + c.Size &&
            n.Data == c.Data + c.Size && n.Chunk == c.Chunk) {
          c.Size += n.Size;
          continue;
        }
      }
      joined.push_back(n);
    }
    list = std::move(joined);
  }
  return kStepDone;
}

int Zvl_CreateWriteList::Run() {
  if (!LoadState.LoadRunning) return kStepDone;
  LoadState.WriteBytes = 0;
  LoadState.WriteCount = 0;
  for (LoadFile& f : LoadState.LoadFiles) {
    if (!LoadState.LoadRunning) break;
    if (!f.Has(kLoadCode | kLoadWrite)) continue;
    for (const LoadChange& c : f.Changes) {
      uint32_t address = c.Start.Address;
      const uint8_t* data = c.Data;
      uint32_t remaining = c.Size;
      // A change always has a chunk (at least 1); guard anyway so the loop ends.
      const uint32_t chunk = c.Chunk ? c.Chunk : remaining;
      while (remaining > 0) {
        const uint32_t size = std::min(remaining, chunk);
        f.Writes.push_back({TargetAddress{c.Start.Space, address}, size, data});
        ++LoadState.WriteCount;
        LoadState.WriteBytes += size;
        address += size;
        data += size;
        remaining -= size;
      }
    }
  }
  return kStepDone;
}

// ---- writing ---------------------------------------------------------------------------------

namespace {
// The LZF stream a record goes to its area as, in Out: its length, or 0 when it goes plain
// (an area without compressed writes, a record too long, or a stream no shorter).
unsigned CompressedForm(const WriteRecord& R, const ZvMap* Map, uint8_t (&Out)[kCompressBuffer]) {
  if (R.Size >= kCompressBuffer || !Map || !(Map->Caps & MapCapCompressedWrite)) return 0;
  const unsigned n = lzf_compress(R.Data, R.Size, Out, kCompressBuffer);
  return n != 0 && n < R.Size && n < kCompressBuffer ? n : 0;
}

// The first record the write phase will write, as Zvl_CreateChangeList, Zvl_CatChangeList and
// Zvl_CreateWriteList will cut it: the first needed block of the first file that writes
// code, joined with the blocks that follow it in file and target, up to its chunk.
bool FirstWriteRecord(WriteRecord* Out) {
  for (const LoadFile& f : LoadState.LoadFiles) {
    if (!f.Has(kLoadCode | kLoadWrite)) continue;
    const LoadBlock* first = nullptr;
    uint32_t size = 0;
    for (const LoadBlock& b : f.Blocks) {
      if (b.Skip || !b.Needed) continue;
      if (!first) {
        first = &b;
        size = b.Size;
      } else if (b.Start.Space == first->Start.Space && b.Start.Address == first->Start.Address + size &&
                 b.Data == first->Data + size && b.Chunk == first->Chunk) {
        size += b.Size;
      } else {
        break;
      }
      if (first->Chunk && size >= first->Chunk) break;
    }
    if (!first) continue;
    const uint32_t chunk = first->Chunk ? first->Chunk : size;
    *Out = WriteRecord{first->Start, std::min(size, chunk), first->Data};
    return true;
  }
  return false;
}
}  // namespace

void PlanFirstWrite() {
  WriteRecord r;
  if (!LoadState.LoadRunning || !FirstWriteRecord(&r) || r.Size == 0) return;
  auto* map = dynamic_cast<ZvMonitorMap*>(FindMapAt(r.Start));
  if (!map) return;
  uint8_t out[kCompressBuffer];
  const unsigned n = (ZvPreferences.Flags & kPrefCompression) ? CompressedForm(r, map, out) : 0;
  if (n)
    map->PlanWrite(r.Start.Address, out, n);
  else
    map->PlanWrite(r.Start.Address, r.Data, r.Size);
}

void Zvl_Write::Begin() {
  uint32_t caps = 0;
  if (LoadState.LoadRunning && LoadState.WriteCount != 0) {
    BeginPhase(5, LoadState.WriteCount);
    ControlAllMaps(MapWriteBegin, &caps);
  }
  StartWalk();
  Compress = (ZvPreferences.Flags & kPrefCompression) && (caps & MapCapCompressedWrite);
}

int Zvl_Write::Run() {
  if (!LoadState.LoadRunning || LoadState.WriteCount == 0) return kStepDone;
  return Walk();
}

bool Zvl_Write::Takes(const LoadFile& F) const { return F.Has(kLoadCode | kLoadWrite); }

int Zvl_Write::Visit(LoadFile& F, size_t Index) {
  const WriteRecord& r = F.Writes[Index];
  ShowBlock(r.Start, r.Size, Counter);
  ++Counter;
  bool sent = false, written = false;
  if (FindMapAt(r.Start)) LoadState.FlashTouched = true;
  if (Compress) {
    uint8_t out[kCompressBuffer];
    if (const unsigned n = CompressedForm(r, FindMapAt(r.Start), out)) {
      written = WriteTargetMemoryEx(r.Start.Space, r.Start.Address, out, n, MapWriteCompressed);
      sent = true;
    }
  }
  if (!sent) written = WriteTargetMemory(r.Start.Space, r.Start.Address, r.Data, r.Size);
  // A refused write ends the run; what a monitor accepted and then failed shows at its
  // next command or in the wait at the end of the phase.
  if (!written) {
    FailLoad("Write", AccessFailureReason("the area refused the block at " + LocationName(r.Start)));
    return kStepFailed;
  }
  PostLoadProgress(Counter);
  return kStepAgain;
}

int Zvl_Write::Finish() {
  const uint64_t ticks = ReadTimeStamp() - StartTicks;
  // The verification's first check goes into a monitor's mailbox while the last block
  // programs; it is given its command once the wait below has seen every block end well.
  PlanFirstCheck();
  ControlAllMaps(MapWriteEnd, nullptr);  // the areas wait until the last write has finished
  if (*ZvMonFailure()) {
    FailLoad("Write", ZvMonFailure());
    return kStepFailed;
  }
  PrintPhaseStats(ticks, 5, LoadState.WriteBytes);
  // Every block is written; what verification finds is its own verdict.
  LoadState.FlashUnverified = LoadState.FlashTouched;
  LoadState.FlashTouched = false;
  return kStepDone;
}

// ---- verification ------------------------------------------------------------------------------

bool ZvlVerifyStep::Takes(const LoadFile& F) const { return F.Has(kLoadCode | kLoadVerify); }

int ZvlVerifyStep::Visit(LoadFile& F, size_t Index) {
  const LoadBlock& b = F.Blocks[Index];
  if (b.Skip) return kStepAgain;  // unchanged blocks of a patch run are checked too
  ShowBlock(b.Start, b.Size, Counter);
  ++Counter;
  const int result = VerifyBlock(b);
  if (result == kStepAgain) PostLoadProgress(Counter);
  return result;
}

void Zvl_VerifyCrc::Begin() {
  if (LoadState.LoadRunning && LoadState.AnyVerify) {
    BeginPhase(7, LoadState.BlockCount);
    ControlAllMaps(MapVerifyCrcBegin, nullptr);
  }
  Errors = 0;
  FirstError.clear();
  StartWalk();
}

int Zvl_VerifyCrc::Run() {
  if (!LoadState.LoadRunning || !LoadState.AnyVerify) return kStepDone;
  return Walk();
}

int Zvl_VerifyCrc::VerifyBlock(const LoadBlock& b) {
  uint32_t crc = 0;
  if (!BlockCrc(b.Start, b.Size, &crc)) {
    FailLoad("CRC check",
             AccessFailureReason("no check value for the block at " + LocationName(b.Start)));
    return kStepFailed;
  }
  if (crc != b.Crc) {
    const std::string range =
        LocationName(b.Start) + ".." + LocationName({b.Start.Space, b.Start.Address + b.Size});
    ZvPrintHtml("<br><font color=red>CRC verification error:</font> %s", ZvHtmlEscape(range).c_str());
    ++Errors;
    ShowErrorCount(Errors);
    LoadState.LoadFailed = true;
    if (FirstError.empty()) FirstError = range;
    if (RemoteMode) {  // a remote load stops at its first CRC error
      FailLoad("CRC check", "CRC mismatch at " + range);
      return kStepFailed;
    }
  }
  return kStepAgain;
}

int Zvl_VerifyCrc::Finish() {
  if (Errors) {
    char more[48] = "";
    if (Errors > 1) FormatString(more, " and %u more blocks", Errors - 1);
    FailLoad("CRC check", "CRC mismatch at " + FirstError + more);
    return kStepFailed;
  }
  PrintPhaseStats(ReadTimeStamp() - StartTicks, 7, 0);
  LoadState.FlashUnverified = false;
  return kStepDone;
}

void Zvl_VerifyBytes::Begin() {
  if (LoadState.LoadRunning && LoadState.AnyVerify) {
    BeginPhase(8, LoadState.BlockCount);
    ControlAllMaps(MapVerifyBytesBegin, nullptr);
  }
  Errors = 0;
  Buffer = std::make_unique<uint8_t[]>(kVerifyBuffer);
  StartWalk();
}

int Zvl_VerifyBytes::Run() {
  if (!LoadState.LoadRunning || !LoadState.AnyVerify) return kStepDone;
  return Walk();
}

int Zvl_VerifyBytes::VerifyBlock(const LoadBlock& b) {
  const uint32_t size = std::min(b.Size, kVerifyBuffer);
  const bool read = ReadTargetMemoryChecked(b.Start.Space, b.Start.Address, Buffer.get(), size);
  // A monitor that reads the area and stopped leaves fill bytes, not differences.
  if (*ZvMonFailure()) {
    FailLoad("Verify", ZvMonFailure());
    return kStepFailed;
  }
  // Bytes that could not be read are neither equal nor different: the block is not verified.
  if (!read) {
    FailLoad("Verify", AccessFailureReason("the block at " + LocationName(b.Start) + " could not be read"));
    return kStepFailed;
  }
  for (uint32_t i = 0; i < size; ++i) {
    if (b.Data[i] == Buffer[i]) continue;
    SdbLocation at(b.Start.Space, b.Start.Address + i);
    ZvPrintHtml("<br><font color=red>Verify error:</font> %s: W:%02x R:%02x",
                ZvHtmlEscape(at.Text(true)).c_str(),
                b.Data[i], Buffer[i]);
    ++Errors;
    ShowErrorCount(Errors);
    if (Errors > kMaxVerifyErrors) {
      ZvPrint("\nToo many errors, verify aborted.");
      char reason[48];
      FormatString(reason, "more than %u bytes differ", kMaxVerifyErrors);
      FailLoad("Verify", reason);
      return kStepFailed;
    }
  }
  return kStepAgain;
}

int Zvl_VerifyBytes::Finish() {
  Buffer.reset();
  PrintPhaseStats(ReadTimeStamp() - StartTicks, 0, 0);  // the plain "(%s sec)" line
  LoadState.FlashUnverified = false;
  return kStepDone;
}
