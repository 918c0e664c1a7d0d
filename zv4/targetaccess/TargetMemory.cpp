#include "TargetMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CodePatches.h"
#include "CpuHooks.h"
#include "CpuModule.h"
#include "DebugModule.h"
#include "ProbeBinding.h"
#include "ProbeConfig.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetAreas.h"
#include "TargetId.h"
#include "TargetSeams.h"
#include "TargetSteps.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvPrint.h"

uint32_t CurrentDebugModule() { return ZvConfig.DebugModule; }

bool NoDebugModule() {
  const uint32_t Number = CurrentDebugModule();
  return Number == kModuleNone || Number == kModuleArm2;
}

bool RefuseWhileProbeLost() {
  if (!ProbeLost.load()) return false;
  if (ProbeLinkFailed.load()) {
    // The probe is still there: open it again, and go on when that worked.
    DisconnectTarget();
    ConnectTarget();
    if (!ProbeLost.load() && LastProbeError == 0) return false;
  }
  ZvPrint("Cannot access ICE: Device connection lost.\n");
  return true;
}

bool TargetUnreachable() {
  if (ProbeLost.load()) return true;
  if (TargetSeams.CrashdumpLoaded()) return false;
  const uint32_t kind = CurrentProbeKind();
  // Only a probe library's probe is opened here; the other kinds (none, the older probes,
  // the external interface) answer through their own paths.
  if (kind != kProbeMirk && kind != kProbeVelk) return false;
  return !ProbeOpen.load();
}

bool RefuseTargetCommand(TargetUse Use) {
  if (RefuseWhileProbeLost()) return true;
  const bool dump = TargetSeams.CrashdumpLoaded();
  // A probe whose open failed is opened again first (one failed exchange does not leave the
  // session without a probe): the command goes on when that worked; when it failed again,
  // the open's own lines said why, and the old line is not repeated.
  if (!dump && TargetUnreachable() && !OpenFailedProbeAgain()) {
    if (ProbeOpenFailure.empty())
      ZvPrint("Cannot access ICE: No probe is open.\n");
    else
      ZvPrint("%s\n", ProbeOpenFailure.c_str());
    return true;
  }
  if (!dump && TargetUnreachable()) return true;
  if (dump && Use == TargetUse::Change) {
    ZvPrint("%s", kOfflineRefusal);
    return true;
  }
  return false;
}

void PrintNotAvailableOnThisPart() { ZvPrint("This command is not available on %s.\n", CpuTypeName(ZvConfig.Cpu)); }

void PrintNotAvailableOnChip(uint32_t Chip) {
  // No chip found because the target cannot be asked (a lost probe, none open): that is the
  // line, as every other command says it, not a part the probe never reached.
  if (Chip == 0 && RefuseTargetCommand(TargetUse::Reach)) return;
  if (Chip == 0) return PrintNotAvailableOnThisPart();
  ZvPrint("This command is not available on %u.\n", unsigned(Chip));
}

bool TargetSilent = false;

bool NoteTargetAnswer(bool Answered) {
  if (Answered) {
    TargetSilent = false;
    return false;
  }
  if (!TargetSilent) ZvPrint("The target does not answer.\n");
  TargetSilent = true;
  return true;
}

const char* TargetStaleText() {
  if (TargetSeams.CrashdumpLoaded()) return nullptr;
  const bool linkDown = ProbeOpen.load() && ProbeLinkOk.load() == 0;
  return TargetUnreachable() || linkDown || TargetSilent ? kNoTargetText : nullptr;
}

const char* CheckTargetStale() {
  static const char* Last = nullptr;
  const char* now = TargetStaleText();
  if (now != Last) {
    Last = now;
    TargetStaleChanged(now);
  }
  return now;
}

namespace {
std::atomic<uint32_t> RegistersNotRead{0};
}  // namespace
void NoteRegisterNotRead() { RegistersNotRead.fetch_add(1); }

ProbeCallWatch::ProbeCallWatch()
    : Start(ProbeCallFailures.load()), LinkStart(ProbeLinkFailures.load()), NotReadStart(RegistersNotRead.load()) {}
bool ProbeCallWatch::Failed() const { return ProbeCallFailures.load() != Start; }
bool ProbeCallWatch::ReadFailed() const { return Failed() || RegistersNotRead.load() != NotReadStart; }
bool ProbeCallWatch::LinkFailed() const {
  // A call that failed while the probe reports its link to the target down failed for that.
  return ProbeLinkFailures.load() != LinkStart || ProbeLost.load() || (Failed() && ProbeLinkOk.load() == 0);
}
uint32_t ProbeCallWatch::LastFailure() { return LastProbeFailure.load(); }

namespace {
bool ProbeLibraryKind() {
  const uint32_t kind = CurrentProbeKind();
  return kind == kProbeMirk || kind == kProbeVelk;
}

// Positions compare space first, then address.
bool Before(int32_t SpaceA, uint32_t A, const CpuLocation& B) {
  return SpaceA != B.Space ? SpaceA < B.Space : A < B.Address;
}
bool AtOrBefore(const CpuLocation& A, int32_t SpaceB, uint32_t B) {
  return A.Space != SpaceB ? A.Space < SpaceB : A.Address <= B;
}

// Bytes from Address up to and including MaxAddress, without overflow.
// The CPU type whose module reads a register location of that kind.
uint32_t RegisterLocationCpu(int32_t Kind) {
  switch (Kind) {
    case kLocCr16Reg: return kCpuCr16c;
    case kLocArmReg: return kCpuCortexM;
    default: return kCpuM14k;
  }
}

// The spaces the debug module reaches: the CPU's own (plain addresses; the code space's kind
// on an 8051). The module's accesses carry no space: an access in another space (SPI flash,
// a space the CPU lacks) that no area took would land in CPU memory at its address.
bool ModuleSpace(int32_t Space) { return Space == kLocAddress || Space == int32_t(CodeSpace); }

uint32_t PieceLength(uint32_t Remaining, uint32_t Address) {
  const uint64_t room = uint64_t(ZvConfig.MaxAddress) - Address + 1;
  return room < Remaining ? uint32_t(room) : Remaining;
}
}  // namespace

bool ReadTargetMemoryRaw(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  if (Space == kSpaceNone) {
    std::memset(Buffer, kUnreadableFill, Length);
    return false;
  }
  if (Space == kSpaceImage) return TargetSeams.SdbReadCode(Space, Address, Buffer, Length);
  // A lost probe is not asked: the bytes read as unreadable.
  if (ProbeLost.load() || !ModuleSpace(Space)) {
    std::memset(Buffer, kUnreadableFill, Length);
    return false;
  }
  // No module (the second ARM path, OCI, or none registered): the buffer stays as it is.
  DebugModule* module = ConfiguredDebugModule();
  if (!module || !module->ReadMemory(Address, Buffer, Length)) return false;
  // Where Zv4 patched a break instruction, the program's bytes are what the memory holds.
  ShowProgramBytes(Address, static_cast<uint8_t*>(Buffer), Length);
  return true;
}

bool WriteTargetMemoryRaw(int32_t Space, uint32_t Address, const void* Data, uint32_t Length) {
  if (Space == kSpaceNone || ProbeLost.load() || !ModuleSpace(Space)) return false;
  DebugModule* module = ConfiguredDebugModule();
  // A write over a patched break instruction goes into the program's copy; the break
  // instruction stays in the target.
  return module && WriteKeepingPatches(Address, Data, Length,
                                       [&](const void* Bytes) { return module->WriteMemory(Address, Bytes, Length); });
}

bool PostTargetMemoryRaw(int32_t Space, uint32_t Address, const void* Data, uint32_t Length) {
  if (Space == kSpaceNone || ProbeLost.load() || !ModuleSpace(Space)) return false;
  DebugModule* module = ConfiguredDebugModule();
  return module && WriteKeepingPatches(Address, Data, Length,
                                       [&](const void* Bytes) { return module->PostMemory(Address, Bytes, Length); });
}

bool TargetWriteVerdict(uint32_t* First, uint32_t* Last) {
  if (First) *First = 0;
  if (Last) *Last = 0;
  DebugModule* module = ConfiguredDebugModule();
  return !module || module->WriteVerdict(First, Last);
}

void ReadTargetMemory(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  // The reader with the fill, for callers that take 0xEE as not read.
  (void)ReadTargetMemoryChecked(Space, Address, Buffer, Length);
}

bool ReadTargetMemoryChecked(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  if (Space == kSpaceNone) {
    std::memset(out, kUnreadableFill, Length);
    return false;
  }
  if (Length == 0) return true;
  bool read = true;
  uint32_t remaining = Length;
  while (remaining) {
    uint32_t n = PieceLength(remaining, Address);
    TargetMap* through = nullptr;
    bool beyondDevice = false;  // in an area, past the end of its device
    // With the areas switched off everything goes raw.
    for (TargetMap* map : TargetAreas) {
      if (!MemoryMapEnabled) break;
      if (!AreaServesBytes(*map)) continue;
      if (Before(Space, Address, map->Start)) {
        // The access's last byte (same space) at or behind the map's start: stop short.
        const uint32_t last = Address + (n - 1);
        if (Space == map->Start.Space && last >= map->Start.Address) {
          n = map->Start.Address - Address;
          break;
        }
        continue;
      }
      if (AtOrBefore(map->Start, Space, Address) && AtOrBefore(CpuLocation{Space, Address}, map->End.Space, map->End.Address)) {
        // Up to the end of the area's device, or from there up to the area's end.
        const CpuLocation served = AreaServedEnd(*map);
        const bool past = Before(served.Space, served.Address, CpuLocation{Space, Address});
        const CpuLocation end = past ? map->End : served;
        if (Space == end.Space) {
          const uint64_t toEnd = uint64_t(end.Address) - Address + 1;
          if (toEnd < n) n = uint32_t(toEnd);
        }
        through = past ? nullptr : map;
        beyondDevice = past;
        break;
      }
    }
    // The walk is over before the area's own read runs.
    if (beyondDevice) {
      std::memset(out, kUnreadableFill, n);
      read = false;
    } else if (!(through ? bool(through->Read(Space, Address, out, n)) : ReadTargetMemoryRaw(Space, Address, out, n))) {
      read = false;
    }
    remaining -= n;
    out += n;
    Address = (Address + n) & ZvConfig.MaxAddress;
  }
  return read;
}

bool WriteTargetMemoryEx(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
                         uint32_t Flags) {
  if (Space == kSpaceNone) return false;
  const uint8_t* in = static_cast<const uint8_t*>(Data);
  bool ok = true;
  uint32_t remaining = Length;
  while (remaining) {
    const uint32_t n = PieceLength(remaining, Address);
    if (MemoryMapEnabled) {
      for (TargetMap* map : TargetAreas) {
        if (!AreaServesBytes(*map)) continue;
        if (AtOrBefore(map->Start, Space, Address) &&
            AtOrBefore(CpuLocation{Space, Address}, map->End.Space, map->End.Address)) {
          // Past the end of the area's device (one smaller than the area) nothing can hold
          // the bytes.
          const CpuLocation served = AreaServedEnd(*map);
          const bool smaller = served.Space != map->End.Space || served.Address != map->End.Address;
          if (smaller && (Before(served.Space, served.Address, CpuLocation{Space, Address}) ||
                          (Space == served.Space && uint64_t(Address) + n - 1 > served.Address)))
            return false;
          return map->Write(Space, Address, in, n, Flags) && ok;
        }
      }
    }
    // A failed piece fails the call; the later pieces are still written.
    if (!WriteTargetMemoryRaw(Space, Address, in, n)) ok = false;
    remaining -= n;
    in += n;
    Address = (Address + n) & ZvConfig.MaxAddress;
  }
  return ok;
}

uint32_t PlainBytesUp(int32_t Space, uint32_t Address, uint32_t Limit) {
  // Up to the address wrap (where ReadTargetMemory would cut) or the 32-bit wrap.
  const uint64_t room = Address <= ZvConfig.MaxAddress
                            ? uint64_t(ZvConfig.MaxAddress) - Address + 1
                            : (uint64_t(1) << 32) - Address;
  uint32_t n = room < Limit ? uint32_t(room) : Limit;
  if (!MemoryMapEnabled) return n;
  for (const TargetMap* map : TargetAreas) {
    if (!AreaServesBytes(*map)) continue;
    if (AreaHolds(*map, Space, Address)) return 0;
    // An area that starts further up in this space ends the run.
    if (map->Start.Space == Space && map->Start.Address > Address &&
        map->Start.Address - Address < n)
      n = map->Start.Address - Address;
  }
  return n;
}

uint32_t PlainBytesDown(int32_t Space, uint32_t Last, uint32_t Limit) {
  const uint64_t room = Last <= ZvConfig.MaxAddress ? uint64_t(Last) + 1
                                                    : uint64_t(Last) - ZvConfig.MaxAddress;
  uint32_t n = room < Limit ? uint32_t(room) : Limit;
  if (!MemoryMapEnabled) return n;
  for (const TargetMap* map : TargetAreas) {
    if (!AreaServesBytes(*map)) continue;
    if (AreaHolds(*map, Space, Last)) return 0;
    // An area that ends further down in this space (it starts below Last and does not
    // hold it) ends the run.
    if (map->End.Space == Space && map->End.Address < Last &&
        !Before(Space, Last, map->Start) && Last - map->End.Address < n)
      n = Last - map->End.Address;
  }
  return n;
}

bool WriteTargetMemory(int32_t Space, uint32_t Address, const void* Data, uint32_t Length) {
  return WriteTargetMemoryEx(Space, Address, Data, Length, 0);
}

uint8_t ReadTarget8(int32_t Space, uint32_t Address) {
  uint8_t b = kUnreadableFill;
  ReadTargetMemory(Space, Address, &b, 1);
  return b;
}

uint16_t ReadTarget16(int32_t Space, uint32_t Address) {
  uint8_t b[2] = {kUnreadableFill, kUnreadableFill};
  ReadTargetMemory(Space, Address, b, 2);
  return ZvConfig.Endian == 1 ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
}

uint32_t ReadTarget32(int32_t Space, uint32_t Address) {
  uint8_t b[4] = {kUnreadableFill, kUnreadableFill, kUnreadableFill, kUnreadableFill};
  ReadTargetMemory(Space, Address, b, 4);
  if (ZvConfig.Endian == 1)
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

bool ReadTarget8Checked(int32_t Space, uint32_t Address, uint8_t* Value) {
  uint8_t b;
  if (!ReadTargetMemoryChecked(Space, Address, &b, 1)) return false;
  *Value = b;
  return true;
}

bool ReadTarget16Checked(int32_t Space, uint32_t Address, uint16_t* Value) {
  uint8_t b[2];
  if (!ReadTargetMemoryChecked(Space, Address, b, 2)) return false;
  *Value = ZvConfig.Endian == 1 ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
  return true;
}

bool ReadTarget32Checked(int32_t Space, uint32_t Address, uint32_t* Value) {
  uint8_t b[4];
  if (!ReadTargetMemoryChecked(Space, Address, b, 4)) return false;
  *Value = ZvConfig.Endian == 1 ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                                : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
  return true;
}

bool WriteTarget8(int32_t Space, uint32_t Address, uint8_t Value) {
  return WriteTargetMemoryEx(Space, Address, &Value, 1, 0);
}

bool WriteTarget16(int32_t Space, uint32_t Address, uint16_t Value) {
  uint8_t b[2];
  if (ZvConfig.Endian == 1) {
    b[0] = uint8_t(Value >> 8);
    b[1] = uint8_t(Value);
  } else {
    b[0] = uint8_t(Value);
    b[1] = uint8_t(Value >> 8);
  }
  return WriteTargetMemoryEx(Space, Address, b, 2, 0);
}

bool WriteTarget32(int32_t Space, uint32_t Address, uint32_t Value) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) {
    const int shift = ZvConfig.Endian == 1 ? 24 - 8 * i : 8 * i;
    b[i] = uint8_t(Value >> shift);
  }
  return WriteTargetMemoryEx(Space, Address, b, 4, 0);
}

bool ReadLocationValue(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer,
                       uint32_t Length) {
  const ProbeCallWatch watch;
  bool read = true;
  switch (Location->Kind) {
    case kLocAddress:
      ReadTargetMemory(1, Location->Value + uint32_t(Offset), Buffer, Length);
      break;
    case kLocStack:
    case kLocFrame:
      // Stack and frame slots of the CPU the project names; nothing without its module.
      if (CpuModule* module = ConfiguredCpuModule()) module->ReadLocation(Location, Offset, Buffer, Length);
      else read = false;
      break;
    case kLocCr16Reg:
    case kLocArmReg:
    case kLocMipsReg:
      // Registers of the CPU family the location names.
      if (CpuModule* module = CpuModuleFor(RegisterLocationCpu(Location->Kind)))
        module->ReadLocation(Location, Offset, Buffer, Length);
      else read = false;
      break;
    default:
      read = false;
      break;
  }
  // A value taken from a register that was not read (or from memory where its stack pointer
  // points) is no value.
  if (read && !watch.ReadFailed()) return true;
  std::memset(Buffer, kUnreadableFill, Length);
  return false;
}

void ReadCodeForDisassembly(uint32_t Address, uint8_t* Buffer, uint32_t Length) {
  // The disassembler's reader with the fill (its interface has no verdict).
  (void)ReadTargetMemoryRaw(1, Address, Buffer, Length);
}

bool IdentifyTarget() {
  const bool dump = TargetSeams.CrashdumpLoaded();
  const bool probe = ProbeLibraryKind() && !dump;
  JtagAccess = probe ? kProbeJtagAccess : kDefaultJtagAccess;
  JtagAccess.JtagConfigure(0);
  const uint32_t id = JtagAccess.JtagReset();
  if (dump) {
    ZvPrintHtml("<font color=red>Crashdump mode.</font><br>");
    ZvPostInterfaceStatus("Crashdump mode");
  } else {
    char text[2048];
    const int n = std::snprintf(text, sizeof text, "JTAG Device ID is %08X\n", id);
    DescribeJtagId(id, text + n, sizeof text - n);
    TargetSeams.SetInterfaceToolTip(text);
  }
  return true;
}

void ConnectTarget() {
  if (!ProbeLibraryKind()) return;
  if (!TargetSeams.CrashdumpLoaded()) PifOpenProbe();
  DebugModule* module = ConfiguredDebugModule();
  if (!module || !module->Connect()) ZvPrint("%s\n", kNoTargetText);
}

void DisconnectTarget() {
  // No break instruction of Zv4's stays behind in the target (or a line says why).
  LeaveNoPatchInTarget();
  const uint32_t kind = CurrentProbeKind();
  if (kind == kProbeOld4 || kind == kProbeExternal || kind == kProbeMirk || kind == kProbeVelk) {
    PifLedControl(0);
    ZvPostInterfaceStatus("");
  }
  PifCloseProbe();
}

// ---- checked ranges ---------------------------------------------------------------------

namespace {
// The accesses take at most 32 bits of length per call.
constexpr uint64_t kRangePiece = 0x80000000u;

bool WriteRangeBy(const TargetRange& Range, const void* Data,
                  bool (*Write)(int32_t, uint32_t, const void*, uint32_t)) {
  if (Range.Space() == kSpaceNone) return false;
  const auto* in = static_cast<const uint8_t*>(Data);
  bool ok = true;
  for (uint64_t done = 0; done < Range.Length();) {
    const TargetRange part = Range.Part(done, kRangePiece);
    if (!Write(part.Space(), part.First(), in + done, uint32_t(part.Length()))) ok = false;
    done += part.Length();
  }
  return ok;
}
}  // namespace

bool WriteRangeUnverified(const TargetRange& Range, const void* Data) {
  return WriteRangeBy(Range, Data, &WriteTargetMemory);
}

namespace {
// The read-back goes a block at a time, so that a large write needs no buffer of its size.
constexpr uint64_t kReadBackBlock = 4096;

// Writes a checked range, then reads it back with one reader and compares.
bool WriteAndReadBack(const TargetRange& Range, const void* Data, bool Raw, WriteVerdict* Out) {
  WriteVerdict verdict;
  verdict.Length = verdict.FirstNotHeld = Range.Length();
  const auto* in = static_cast<const uint8_t*>(Data);
  const ProbeCallWatch watch;
  if (!WriteRangeBy(Range, Data, Raw ? &WriteTargetMemoryRaw : &WriteTargetMemory)) verdict.Refused = true;
  const bool unjudged = CpuHooks.CpuWriteNotReadBack &&
                        (CpuHooks.CpuWriteNotReadBack(Range.Space(), Range.First()) ||
                         CpuHooks.CpuWriteNotReadBack(Range.Space(), Range.Part(Range.Length() - 1, 1).First()));
  if (unjudged) {
    // Registers that do not read back what was written: the bus's word is the verdict.
    verdict.NotHeld = verdict.Refused ? Range.Length() : 0;
    verdict.FirstNotHeld = verdict.Refused ? 0 : Range.Length();
    verdict.NoAnswer = verdict.Refused && watch.LinkFailed();
  } else if (watch.LinkFailed()) {
    // Nothing said what landed; a read-back against a link that just failed would only
    // fail again, byte by byte.
    verdict.NoAnswer = true;
    verdict.NotHeld = Range.Length();
    verdict.FirstNotHeld = 0;
  } else {
    TargetReader reader;
    std::vector<uint8_t> back(size_t(std::min<uint64_t>(Range.Length(), kReadBackBlock)));
    std::vector<uint8_t> unread(back.size());
    for (uint64_t done = 0; done < Range.Length();) {
      const TargetRange part = Range.Part(done, kReadBackBlock);
      // Each byte's own mark (unread) is its verdict, asked below.
      (void)reader.Read(part, back.data(), unread.data(), Raw);
      if (reader.LinkFailed()) {
        verdict.NoAnswer = true;
        break;
      }
      for (uint64_t i = 0; i < part.Length(); ++i) {
        const uint64_t at = done + i;
        if (at < 4) {
          verdict.Back[at] = back[i];
          verdict.BackUnread[at] = unread[i];
        }
        // A byte that cannot be read back is not known to be there: some interfaces take a
        // write where nothing answers and say it was done.
        if (!unread[i] && back[i] == in[at]) continue;
        if (verdict.NotHeld++ == 0) verdict.FirstNotHeld = at;
      }
      done += part.Length();
    }
  }
  if (Out) *Out = verdict;
  return verdict.Held();
}
}  // namespace

bool WriteVerdict::BackValue(uint32_t Bytes, uint32_t* Value) const {
  if (Bytes != 1 && Bytes != 2 && Bytes != 4) return false;
  uint32_t v = 0;
  for (uint32_t i = 0; i < Bytes; ++i) {
    if (BackUnread[i]) return false;
    const uint32_t shift = ZvConfig.Endian == 1 ? 8 * (Bytes - 1 - i) : 8 * i;
    v |= uint32_t(Back[i]) << shift;
  }
  *Value = v;
  return true;
}

bool WriteRange(const TargetRange& Range, const void* Data, WriteVerdict* Verdict) {
  return WriteAndReadBack(Range, Data, false, Verdict);
}

bool WriteRangeRaw(const TargetRange& Range, const void* Data, WriteVerdict* Verdict) {
  return WriteAndReadBack(Range, Data, true, Verdict);
}

bool WriteRangeValue(const TargetRange& Range, uint32_t Value, WriteVerdict* Verdict) {
  const auto bytes = uint32_t(Range.Length());
  if (bytes != 1 && bytes != 2 && bytes != 4) {
    if (Verdict) *Verdict = WriteVerdict{};
    return false;
  }
  uint8_t b[4];
  for (uint32_t i = 0; i < bytes; ++i) b[i] = uint8_t(Value >> (ZvConfig.Endian == 1 ? 8 * (bytes - 1 - i) : 8 * i));
  return WriteAndReadBack(Range, b, false, Verdict);
}

// ---- the one reader ------------------------------------------------------------------------

namespace {
// A read goes in pieces of at most this many bytes; the rows that find what a refused piece
// holds are 16 bytes, aligned.
constexpr uint64_t kReadPiece = 0x10000;
constexpr uint32_t kReadRow = 16;
}  // namespace

void TargetReader::MarkUnread(uint8_t* Buffer, uint8_t* Unread, uint64_t Length) {
  std::memset(Buffer, kUnreadableFill, size_t(Length));
  std::memset(Unread, 1, size_t(Length));
  Unreadable += Length;
  if (Length && !LinkDown) Refused = true;
}

bool TargetReader::Access(int32_t Space, uint32_t Address, uint8_t* Buffer, uint32_t Length, bool Raw) {
  const ProbeCallWatch watch;
  const bool read = Raw ? ReadTargetMemoryRaw(Space, Address, Buffer, Length)
                        : ReadTargetMemoryChecked(Space, Address, Buffer, Length);
  if (!read && watch.LinkFailed()) LinkDown = true;
  return read;
}

bool TargetReader::Read(const TargetRange& Range, uint8_t* Buffer, uint8_t* Unread, bool Raw) {
  const uint64_t total = Range.Length();
  if (total == 0) return true;
  if (LinkDown || Range.Space() == kSpaceNone) {
    MarkUnread(Buffer, Unread, total);
    return false;
  }
  std::memset(Unread, 0, size_t(total));
  const uint64_t before = Unreadable;
  for (uint64_t done = 0; done < total;) {
    const TargetRange piece = Range.Part(done, kReadPiece);
    const auto n = uint32_t(piece.Length());
    uint8_t* out = Buffer + done;
    uint8_t* marks = Unread + done;
    done += n;
    if (LinkDown) {
      MarkUnread(out, marks, n);
      continue;
    }
    if (Access(piece.Space(), piece.First(), out, n, Raw)) continue;
    // Part of the piece could not be read: rows, and in a refused row each byte, find what
    // can; a link that failed meanwhile ends the search (everything left is unread).
    for (uint32_t at = 0; at < n;) {
      const TargetRange row = piece.Part(at, std::min<uint32_t>(n - at, kReadRow - piece.Part(at, 1).First() % kReadRow));
      const auto rowLength = uint32_t(row.Length());
      if (LinkDown || n <= kReadRow || !Access(row.Space(), row.First(), out + at, rowLength, Raw)) {
        for (uint32_t i = 0; i < rowLength; ++i) {
          const TargetRange byte = row.Part(i, 1);
          if (LinkDown || !Access(byte.Space(), byte.First(), out + at + i, 1, Raw))
            MarkUnread(out + at + i, marks + at + i, 1);
        }
      }
      at += rowLength;
    }
  }
  return Unreadable == before;
}

bool ReadRange(const TargetRange& Range, void* Buffer) {
  auto* out = static_cast<uint8_t*>(Buffer);
  bool read = Range.Space() != kSpaceNone;
  for (uint64_t done = 0; done < Range.Length();) {
    const TargetRange part = Range.Part(done, kRangePiece);
    if (!ReadTargetMemoryChecked(part.Space(), part.First(), out + done, uint32_t(part.Length()))) read = false;
    done += part.Length();
  }
  return read;
}
