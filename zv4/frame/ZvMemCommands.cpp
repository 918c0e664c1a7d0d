#include "ZvMemCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Sdb.h"
#include "SdbSeams.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvCommandLine.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvHelpers.h"
#include "ZvLongWork.h"
#include "ZvMap.h"
#include "ZvPrint.h"
#include "ZvRangeAccess.h"
#include "ZvRegistry.h"
#include "ZvWidgets.h"

namespace {
// "mf" writes its pattern kStretch bytes at a time, each stretch from the pattern's start;
// "mf" and "mm" move at most kBlock bytes in one target access.
constexpr uint32_t kStretch = 256;
constexpr uint32_t kBlock = 4096;

std::string Text(int32_t Space, uint32_t Address, bool Padded) {
  SdbLocation loc(Space, Address);
  return loc.Text(Padded);
}

// The symbol at (Kind, Value), or the nearest below it within 7168 bytes, of any loaded
// file; the iterator tells where the search stopped.
SdbSymbol* NearestSymbol(int32_t Kind, uint32_t Value, SdbIter* It) {
  *It = SdbFindSymbolByAddress(Kind, Value, nullptr);
  if (auto* s = It->Get<SdbSymbol>()) return s;
  if (!It->Index || !It->Index->Cursor) return nullptr;
  auto* s = static_cast<SdbSymbol*>(*It->Index->Cursor);
  if (s->Kind == Kind && s->Value <= Value && Value - s->Value < kSdbNearLimit) return s;
  return nullptr;
}

// Whether Value fits Width bytes; if not, one line says so.
bool FitsWidth(uint32_t Value, int Width) {
  if (Width >= 4 || Value >> (8 * Width) == 0) return true;
  ZvPrint("Error: Value 0x%X does not fit in %d bits; nothing written.\n", Value, 8 * Width);
  return false;
}

void PrintSymbol(const SdbSymbol* S) {
  SdbLocation loc(S->Kind, S->Value);
  ZvPrint("%s: %.255s\n", loc.Text(false), SdbSymbolName(S, false));
}
}  // namespace

bool CommandRange(const QVariant& Location, uint64_t Length, bool Write, TargetRange* Out, const char* Outcome) {
  RangeRules rules;
  rules.Write = Write;
  std::string error;
  if (CheckTargetRange(ArgSpace(Location), ArgAddress(Location), Length, rules, Out, &error)) return true;
  ZvPrint("Error: %s; %s.\n", error.c_str(), Outcome);
  return false;
}

namespace {
// The range's last byte, as every other line names a range's end.
std::string RangeEnd(const TargetRange& Range) { return Text(Range.Space(), Range.Last(), false); }
std::string Hex(uint64_t N) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(N));
  return text;
}
}  // namespace

void WriteTally::Add(const WriteVerdict& Verdict, uint64_t Offset) {
  if (!Verdict.NotHeld) return;
  if (Unwritten == 0) FirstUnwritten = Offset + Verdict.FirstNotHeld;
  Unwritten += Verdict.NotHeld;
}

std::string WriteTally::Text(const char* Done, uint64_t Total, int32_t Space, uint32_t First) const {
  std::string text = Hex(Kept()) + " of " + Hex(Total) + " bytes " + Done;
  if (Unread) text += ", " + Hex(Unread) + " could not be read";
  if (Unwritten) {
    text += ", " + Hex(Unwritten) + " could not be written";
    if (FirstUnwritten) text += " (the first at " + ::Text(Space, uint32_t(First + FirstUnwritten), false) + ")";
  }
  return text;
}

void PrintUnfinished(bool Stopped, const char* Done, const WriteTally& Tally, uint64_t Total, const TargetRange& Where,
                     const TargetRange& Rest) {
  const std::string counted = Tally.Text(Done, Total, Where.Space(), Where.First());
  const std::string rest = Text(Rest.Space(), Rest.First(), false) + ".." + RangeEnd(Rest);
  if (Stopped)
    ZvPrint("Stopped: %s; %s not written.\n", counted.c_str(), rest.c_str());
  else
    ZvPrint("Error: the target did not answer; %s; %s may not be written.\n", counted.c_str(), rest.c_str());
}

bool FillMemory(const TargetRange& Range, int32_t Fill) {
  if (Fill != -1 && !FitsWidth(uint32_t(Fill), 1)) return false;
  ZvPrint("Fill memory %s..%s with ", Text(Range.Space(), Range.First(), false).c_str(), RangeEnd(Range).c_str());
  // The pattern restarts every kStretch bytes; a block holds whole stretches of it.
  uint8_t pattern[kBlock];
  if (Fill == -1) {
    for (uint32_t i = 0; i < kBlock; ++i) pattern[i] = uint8_t(i);
    ZvPrint("00.01.02.03 etc.\n");
  } else {
    std::memset(pattern, Fill & 0xFF, sizeof pattern);
    ZvPrint("%02X\n", unsigned(Fill & 0xFF));
  }
  ZvProcessEvents();
  const int32_t space = Range.Space();
  const uint32_t address = Range.First();
  const uint64_t size = Range.Length();
  // Every write is read back: the bytes the memory does not hold are counted exactly, and a
  // link that stops answering ends the fill at once, with one line. Whatever ends the fill,
  // its line counts as filled only the bytes the memory holds.
  WriteTally tally;
  auto kept = [&](const TargetRange& Part, uint64_t Offset) {
    WriteVerdict verdict;
    if (WriteRange(Part, pattern, &verdict)) return true;
    if (verdict.NoAnswer) return false;
    tally.Add(verdict, Offset);
    return true;
  };
  auto unfinished = [&](bool Stopped, uint64_t Done) {
    tally.Reached = Done;
    PrintUnfinished(Stopped, "filled", tally, size, Range, Range.Part(Done, size - Done));
    return false;
  };
  for (uint64_t done = 0; done < size;) {
    // A stop request (SIGTERM) ends a long fill between blocks.
    if (ZvLongWorkShouldStop()) return unfinished(true, done);
    // Whole stretches that no area holds go in one write; elsewhere a stretch at a time,
    // each to where its first byte belongs.
    const uint64_t left = size - done;
    const uint32_t limit = uint32_t(std::min<uint64_t>(kBlock, left));
    uint32_t n = PlainBytesUp(space, uint32_t(address + done), limit);
    if (n != left) n -= n % kStretch;
    if (n > kStretch) {
      WriteVerdict verdict;
      if (WriteRange(Range.Part(done, n), pattern, &verdict)) {
        done += n;
        continue;
      }
      if (verdict.NoAnswer) return unfinished(false, done);
    }
    // A block the target did not take whole is written again by stretches, so that the
    // stretches that can be written are.
    if (n < kStretch) n = uint32_t(std::min<uint64_t>(kStretch, left));
    for (const uint64_t end = done + n; done < end;) {
      const uint32_t stretch = uint32_t(std::min<uint64_t>(kStretch, end - done));
      if (!kept(Range.Part(done, stretch), done)) return unfinished(false, done);
      done += stretch;
    }
  }
  // What the target refused is not passed over in silence.
  if (tally.Unwritten) {
    // Where the first of them is, unless the fill's start says it.
    const std::string at =
        tally.FirstUnwritten ? "; the first is at " + Text(space, uint32_t(address + tally.FirstUnwritten), false) : "";
    ZvPrint("Error: 0x%llX of the bytes could not be written%s.\n", static_cast<unsigned long long>(tally.Unwritten),
            at.c_str());
    return false;
  }
  return true;
}

namespace {
// What a move did not do: source bytes that could not be read (their destination bytes are
// left as they are: nothing is written that was not read), bytes the destination does not
// hold after their write (read back), and whether the link stopped answering.
struct MoveCounts {
  uint64_t Unread = 0, Unwritten = 0;
  bool NoAnswer = false;
};

// Writes the bytes of From that were read (Unread clear) to To, each run of them in one
// write (Raw: straight through the debug module); a run the destination did not take whole
// goes again byte by byte, so that the bytes that can be written are.
void WriteReadRuns(const TargetRange& To, const uint8_t* Bytes, const uint8_t* Unread, bool Raw, MoveCounts* Counts) {
  const auto length = uint32_t(To.Length());
  for (uint32_t at = 0; at < length && !Counts->NoAnswer;) {
    uint32_t end = at;
    while (end < length && !Unread[end]) ++end;
    if (end == at) {
      ++at;
      continue;
    }
    WriteVerdict verdict;
    const TargetRange run = To.Part(at, end - at);
    if (!(Raw ? WriteRangeRaw(run, Bytes + at, &verdict) : WriteRange(run, Bytes + at, &verdict))) {
      if (verdict.NoAnswer) {
        Counts->NoAnswer = true;
      } else if (end - at == 1) {
        ++Counts->Unwritten;
      } else {
        for (uint32_t i = at; i < end && !Counts->NoAnswer; ++i) {
          if (WriteRangeValue(To.Part(i, 1), Bytes[i], &verdict)) continue;
          if (verdict.NoAnswer) Counts->NoAnswer = true;
          else ++Counts->Unwritten;
        }
      }
    }
    at = end;
  }
}

// Moves the bytes (at most kBlock) of From to To (a part of the checked destination, as
// long): one read, then one write for each run of bytes read. Plain: no area holds source or
// destination, and both go straight through the debug module; else through the maps. The
// counts of a block the link did not finish are not added: the block is what may not have
// moved.
void MoveBlock(TargetReader& Reader, const TargetRange& From, const TargetRange& To, bool Plain, MoveCounts* Counts) {
  uint8_t buffer[kBlock], unread[kBlock];
  (void)Reader.Read(From, buffer, unread, Plain);  // unread marks each byte: only read runs are written
  if (Reader.LinkFailed()) {
    Counts->NoAnswer = true;
    return;
  }
  MoveCounts block;
  for (uint64_t i = 0; i < From.Length(); ++i) block.Unread += unread[i];
  WriteReadRuns(To, buffer, unread, Plain, &block);
  if (block.NoAnswer) {
    Counts->NoAnswer = true;
    return;
  }
  Counts->Unread += block.Unread;
  Counts->Unwritten += block.Unwritten;
}
}  // namespace

bool MoveMemory(const TargetRange& Source, const TargetRange& Dest) {
  if (Source.Length() != Dest.Length()) return false;
  const uint64_t size = Source.Length();
  ZvPrint("  Moving %llu bytes...", static_cast<unsigned long long>(size));
  ZvProcessEvents();
  MoveCounts counts;
  TargetReader reader;
  // A destination above the source in the same space is moved from the top down, so an
  // overlap moves the bytes as they were. Where no area holds source or destination,
  // blocks go in one read and one write; a byte an area holds moves on its own.
  const bool down = Source.Space() == Dest.Space() && Source.First() < Dest.First();
  const int32_t from = Source.Space(), to = Dest.Space();
  uint64_t left = size;  // the bytes not yet moved (a block the link did not finish included)
  // A stop request (SIGTERM) ends a long move between blocks; a link that stops answering
  // ends it at once. Either line counts as moved only bytes that were read and written.
  auto unfinished = [&](bool Stopped) {
    ZvPrint("\n");
    WriteTally tally;
    tally.Reached = size - left;
    tally.Unread = counts.Unread;
    tally.Unwritten = counts.Unwritten;
    // Moved from the top down, the bytes left are the lower ones.
    PrintUnfinished(Stopped, "moved", tally, size, Dest, down ? Dest.Part(0, left) : Dest.Part(size - left, left));
    return false;
  };
  while (left) {
    if (ZvLongWorkShouldStop()) return unfinished(true);
    uint32_t n;
    if (down) {
      const uint32_t src = uint32_t(Source.First() + left), dst = uint32_t(Dest.First() + left);
      n = PlainBytesDown(from, src - 1, uint32_t(std::min<uint64_t>(kBlock, left)));
      if (n) n = PlainBytesDown(to, dst - 1, n);
      const bool plain = n != 0;
      if (!plain) n = 1;
      MoveBlock(reader, Source.Part(left - n, n), Dest.Part(left - n, n), plain, &counts);
    } else {
      const uint64_t done = size - left;
      n = PlainBytesUp(from, uint32_t(Source.First() + done), uint32_t(std::min<uint64_t>(kBlock, left)));
      if (n) n = PlainBytesUp(to, uint32_t(Dest.First() + done), n);
      const bool plain = n != 0;
      if (!plain) n = 1;
      MoveBlock(reader, Source.Part(done, n), Dest.Part(done, n), plain, &counts);
    }
    if (counts.NoAnswer) return unfinished(false);
    left -= n;
  }
  ZvPrint("\n");
  const auto hex = [](uint64_t N) { return static_cast<unsigned long long>(N); };
  if (counts.Unread == size) {
    ZvPrint("Error: the source %s..%s could not be read; the destination is unchanged.\n",
            Text(Source.Space(), Source.First(), false).c_str(), Text(Source.Space(), Source.Last(), false).c_str());
    return false;
  }
  if (counts.Unread)
    ZvPrint("Error: 0x%llX bytes of the source could not be read; the destination is unchanged at their places.\n",
            hex(counts.Unread));
  if (counts.Unwritten) ZvPrint("Error: 0x%llX of the bytes could not be written.\n", hex(counts.Unwritten));
  return !counts.Unread && !counts.Unwritten;
}

const char* MemoryMapTypeText(uint32_t Type) {
  static const char* const kTypes[] = {
      nullptr,
      "16-bit alignment",
      "32-bit alignment",
      "General external flash",
      "LMX5100 internal flash",
      "LMX510x external flash",
      "SC144xx internal flash",
      "SC144xx external flash",
      "SC144xx ROM",
      "SC144xx SPI flash",
      "Infineon RAM master, banked",
      "Infineon RAM master, linear",
      "Infineon NMI Firmware",
      "Infineon DECT DSP",
      "Infineon Application DSP",
      "Forbidden",
      "Debug monitor",
      "EFM32 internal flash",
      "Remapping",
      "DA14xxx SPI flash",
      "SC14xxx MIPS DDR2 RAM",
      "SC14xxx MIPS SPI flash",
      "8-bit alignment",
      "K2x FTFE flash",
      "K2x FTFA flash",
      "nRF5x flash",
      "DA1458X RAM",
      "QCAxxxx SPI flash",
      "CY4xxx internal flash",
      "CY4xxx meta data",
      "DA1469X SPI flash",
  };
  return Type < sizeof kTypes / sizeof kTypes[0] ? kTypes[Type] : nullptr;
}

void ShowMemoryMap() {
  ZvPrint("\nMemory map:\n");
  ZvPrint("Highest Address: 0x%X\n", ZvConfig.MaxAddress);
  ZvPrint("Algorithm Access areas:\n");
  if (MapRegistry.empty()) ZvPrint("  None.\n");
  for (const ZvMap* area : MapRegistry) {
    std::string line = "  " + Text(area->Start.Space, area->Start.Address, true) + ".." +
                       Text(area->End.Space, area->End.Address, true) + ": ";
    char type[32];
    if (const char* name = MemoryMapTypeText(area->Type))
      line += name;
    else
      std::snprintf(type, sizeof type, "Algorithm 0x%X", area->Type), line += type;
    if (area->Offset.Space != 0) {
      char offset[32];
      int32_t value = int32_t(area->Offset.Address);
      if (value < 0)
        std::snprintf(offset, sizeof offset, " (-%X)", uint32_t(-int64_t(value)));
      else
        std::snprintf(offset, sizeof offset, " (+%X)", uint32_t(value));
      line += offset;
    }
    ZvPrint("%s\n", line.c_str());
  }
}

void FindNearestSymbol(const char* Text) {
  if (!Text) return;
  // A hexadecimal word of 32 bits is an address; any other word (digits past 32 bits too)
  // is a name.
  uint64_t number = 0;
  if (ReadNumberWord(Text, 16, 0xFFFFFFFFu, &number)) {
    int32_t kind = int32_t(CodeSpace);
    uint32_t value = uint32_t(number);
    if (g_SdbHooks.ToProcessRelative) g_SdbHooks.ToProcessRelative(&kind, &value);
    SdbIter it;
    if (SdbSymbol* s = NearestSymbol(kind, value, &it)) {
      PrintSymbol(s);
      return;
    }
    ZvPrint("Near to:\n");
    if (!it.Index || !it.Index->Cursor) return;
    // The symbols that follow the address, in address order.
    void** p = it.Index->Cursor;
    int shown = 0;
    for (; p && shown < 5; p = it.Index->Next(p)) {
      auto* s = static_cast<SdbSymbol*>(*p);
      if (s->Kind < kind || (s->Kind == kind && s->Value <= value)) continue;
      PrintSymbol(s);
      ++shown;
    }
    return;
  }
  // Every symbol of that name, not only one per location.
  SdbSymbolList list;
  if (g_SdbRoot)
    for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) db->ListSymbols(&list, Text, false);
  if (list.Symbols.empty()) {
    ZvPrint("Symbol %.255s not found.\n", Text);
    return;
  }
  bool severalFiles = false;
  for (SdbSymbol* s : list.Symbols)
    if (SdbSymbolDatabase(s) != SdbSymbolDatabase(list.Symbols.front())) severalFiles = true;
  for (SdbSymbol* s : list.Symbols) {
    SdbLocation loc(s->Kind, s->Value);
    if (severalFiles)
      ZvPrint("%s %.100s (%.100s), use \"%.255s\"\n", loc.Text(false), SdbSymbolName(s, false), SdbImageName(SdbSymbolDatabase(s)),
              QualifiedSymbolName(s).c_str());
    else
      ZvPrint("%s %.255s\n", loc.Text(false), SdbSymbolName(s, false));
  }
}

// ---- the memory commands and the "Memory map" action ---------------------------------------

namespace {
bool HasArgument(const ZvCommandArgs& Args, int Index) { return Index < Args.size(); }

// A value of Range's 1, 2 or 4 bytes that the memory kept in part (across the end of
// memory: the bytes before it hold, those after it could not be read back): the bytes that
// hold and the bytes that do not, each as runs ("2000FFFE..2000FFFF hold 44 33, 20010000..
// 20010001 not written"); empty when none holds or every byte could be read back (then the
// value read back says what the memory kept).
std::string PartlyHeld(const TargetRange& Range, uint32_t Value, const WriteVerdict& Verdict) {
  const auto width = uint32_t(Range.Length());
  bool held[4] = {}, anyHeld = false, anyUnread = false;
  for (uint32_t i = 0; i < width; ++i) {
    const uint8_t byte = uint8_t(Value >> (ZvConfig.Endian == 1 ? 8 * (width - 1 - i) : 8 * i));
    held[i] = !Verdict.BackUnread[i] && Verdict.Back[i] == byte;
    anyHeld |= held[i];
    anyUnread |= Verdict.BackUnread[i] != 0;
  }
  if (!anyHeld || !anyUnread) return {};
  std::string kept, lost;
  for (uint32_t i = 0; i < width;) {
    uint32_t end = i + 1;
    while (end < width && held[end] == held[i]) ++end;
    std::string run = Text(Range.Space(), Range.Part(i, 1).First(), true);
    if (end - i > 1) run += ".." + Text(Range.Space(), Range.Part(end - 1, 1).First(), true);
    std::string& list = held[i] ? kept : lost;
    if (!list.empty()) list += ", ";
    list += run;
    if (held[i]) {
      list += " hold";
      for (uint32_t k = i; k < end; ++k) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02X", Verdict.Back[k]);
        list += byte;
      }
    }
    i = end;
  }
  return kept + "; " + lost + " not written";
}

// "e", "ew", "el": one write of Width bytes; a value wider than that, or bytes outside
// the space, are refused. The write is read back: a value the memory did not keep (ROM,
// flash, a port that drops writes, nothing there) is reported with what it reads.
ZvCommandHandler EditMemory(int Width) {
  return [Width](const ZvCommandArgs& Args) {
    if (RefuseTargetCommand()) return;
    uint32_t value = Args[1].toUInt();
    TargetRange range;
    if (!FitsWidth(value, Width) || !CommandRange(Args[0], uint32_t(Width), true, &range)) return;
    std::string where = Text(range.Space(), range.First(), true);
    const int digits = 2 * Width;
    WriteVerdict verdict;
    uint32_t back = 0;
    if (WriteRangeValue(range, value, &verdict))
      ZvPrint("Write %s: 0x%0*X\n", where.c_str(), digits, value);
    else if (verdict.NoAnswer)
      ZvPrint("Error: the target did not answer; %s may not hold 0x%0*X.\n", where.c_str(), digits, value);
    else if (const std::string part = PartlyHeld(range, value, verdict); !part.empty())
      ZvPrint("Error: Cannot write 0x%0*X to %s whole; %s.\n", digits, value, where.c_str(), part.c_str());
    else if (!verdict.BackValue(uint32_t(Width), &back))
      ZvPrint("Error: Cannot write 0x%0*X to %s.\n", digits, value, where.c_str());
    else if (verdict.Refused)
      ZvPrint("Error: Cannot write 0x%0*X to %s; it reads 0x%0*X.\n", digits, value, where.c_str(), digits, back);
    else
      ZvPrint("Error: %s did not keep 0x%0*X; it reads 0x%0*X.\n", where.c_str(), digits, value, digits, back);
  };
}
}  // namespace

ZvProvider<QWidget*, int32_t, uint32_t, uint32_t, bool> OpenMemoryView{
    [](int32_t, uint32_t, uint32_t, bool) -> QWidget* {
      ZvPrint("View memory: not available in this build.\n");
      return nullptr;
    }};

ZV_COMPONENT(MemoryCommands, kLayerFrame) {
  AddCommandHandler("e", EditMemory(1));
  AddCommandHandler("ew", EditMemory(2));
  AddCommandHandler("el", EditMemory(4));
  // Moves and fills would fail byte by byte without a word while no probe answers, and
  // write nothing into a crash dump.
  AddCommandHandler("mm", [](const ZvCommandArgs& A) {
    if (RefuseTargetCommand()) return;
    TargetRange from, to;
    if (!CommandRange(A[0], ArgNumber(A, 2), false, &from) || !CommandRange(A[1], ArgNumber(A, 2), true, &to)) return;
    MoveMemory(from, to);
  });
  AddCommandHandler("mf", [](const ZvCommandArgs& A) {
    if (RefuseTargetCommand()) return;
    if (HasArgument(A, 2) && !FitsWidth(ArgNumber(A, 2), 1)) return;
    TargetRange range;
    if (!CommandRange(A[0], ArgNumber(A, 1), true, &range)) return;
    FillMemory(range, HasArgument(A, 2) ? int32_t(ArgNumber(A, 2)) : -1);
  });
  AddCommandHandler("f", [](const ZvCommandArgs& A) {
    QByteArray text = A.isEmpty() ? QByteArray() : A[0].toString().toLocal8Bit();
    FindNearestSymbol(text.constData());
  });
  AddActionHandler("actionMemory_map", &ShowMemoryMap);
}
