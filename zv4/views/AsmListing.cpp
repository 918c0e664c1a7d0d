#include "AsmListing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "TargetMemory.h"
#include "ZvConfig.h"
#include "ZvSymbolLookup.h"

namespace {
constexpr uint32_t kListBytes = 128;
constexpr uint32_t kNearStart = 256;
constexpr uint32_t kSpanLimit = 4096;
// The bytes one line of memory that could not be read covers.
constexpr uint16_t kNotReadStep = 4;

SdbSymbol* SymbolOf(const SdbIter& It) { return It.Get<SdbSymbol>(); }
CpuLocation LocationOf(const SdbSymbol* S) { return {S->Kind, S->Value}; }

void Step(SdbIter& It) {
  if (It.Index && It.Position) It.Position = It.Index->Next(It.Position);
}

// The first symbol of the address index above At, when the index knows where to look.
SdbIter FirstSymbolAbove(CpuLocation At) {
  SdbIter it = SdbFindSymbolByAddress(At.Space, At.Address, nullptr);
  if (!it.Index) return {};
  void** p = it.Position ? it.Position : it.Index->Cursor;
  if (!p) return {};
  // The search lands at or near At; back up a little, then walk up to the first above.
  for (int i = 0; i < 10; ++i) {
    void** prev = it.Index->Prev(p);
    if (!prev) break;
    p = prev;
  }
  for (; p; p = it.Index->Next(p))
    if (AsmBefore(At, LocationOf(static_cast<SdbSymbol*>(*p)))) {
      it.Position = p;
      return it;
    }
  return {};
}

void AddHeader(AsmListing& L, SdbModule* Previous, SdbSymbol* Symbol, CpuLocation At) {
  if (Symbol->Module != Previous) {
    AsmLine m;
    m.Kind = AsmLine::ModuleLine;
    m.Location = At;
    m.Module = Symbol->Module;
    L.Lines.push_back(m);
  }
  AsmLine s;
  s.Kind = AsmLine::SymbolLine;
  s.Location = At;
  s.Symbol = Symbol;
  L.Lines.push_back(s);
}

uint16_t Word16(const uint8_t* B) { return uint16_t(B[0] | B[1] << 8); }
uint32_t Word32(const uint8_t* B) { return uint32_t(Word16(B)) | uint32_t(Word16(B + 2)) << 16; }
}  // namespace

uint32_t AsmSymbolSpan(const SdbIter& It) {
  const SdbSymbol* s = SymbolOf(It);
  if (!s) return kNearStart;
  uint32_t span = SdbSymbolSize(s);
  if (void** next = It.Index->Next(It.Position)) {
    const auto* n = static_cast<const SdbSymbol*>(*next);
    if (AsmBefore(LocationOf(s), LocationOf(n))) {
      if (n->Kind > s->Kind) {
        // another space: no distance to measure
      } else if (n->Value - s->Value < kSpanLimit) {
        span = n->Value - s->Value;
      }
    }
  }
  return span;
}

AsmListing BuildAsmListing(CpuLocation Around, uint32_t Flags) {
  AsmListing L;
  if (ZvConfig.Cpu == kCpuM14k) Around.Address &= ~1u;
  uint32_t count = kListBytes, limit = kListBytes;
  SdbModule* module = nullptr;
  CpuLocation start = Around;

  uint32_t offset = 0;
  SdbIter it = FindSymbolAt(Around.Space, Around.Address, &offset);
  if (SdbSymbol* s = SymbolOf(it)) {
    if (offset < kNearStart) {
      start = LocationOf(s);
      count = offset + kListBytes;
      limit = AsmSymbolSpan(it);
      if (limit <= kNearStart) count = std::max(count, limit);
    } else {
      AddHeader(L, nullptr, s, Around);
      module = s->Module;
      Step(it);
    }
  } else {
    it = FirstSymbolAbove(Around);
  }

  L.Top = start;
  CpuLocation cursor = start;
  uint8_t buffer[kListBytes];
  uint32_t held = 0, used = 0;
  bool read = false;
  for (;;) {
    if (held < used + 8) {
      std::memset(buffer, 0, sizeof buffer);
      // Bytes the target did not give are no instructions: their lines say so. Near the end
      // of what reads (a stack slot at the top of RAM), the instruction at the cursor alone;
      // where that does not read either, the rest of the block is not asked for again.
      used = 0;
      held = kListBytes;
      read = ReadTargetMemoryChecked(cursor.Space, cursor.Address, buffer, kListBytes);
      if (!read) {
        std::memset(buffer, 0, sizeof buffer);
        read = ReadTargetMemoryChecked(cursor.Space, cursor.Address, buffer, 8);
        if (read) held = 8;
      }
    }
    if (SdbSymbol* s = SymbolOf(it)) {
      if (limit == 0) limit = AsmSymbolSpan(it);
      if (AsmBefore(LocationOf(s), cursor)) Step(it);
      s = SymbolOf(it);
      if (s && AsmSame(LocationOf(s), cursor)) {
        AddHeader(L, module, s, cursor);
        module = s->Module;
        Step(it);
      }
    }

    AsmLine line;
    line.Location = cursor;
    uint16_t length = 0;
    if (!read) {
      std::snprintf(line.Text, sizeof line.Text, "%s", kAsmNotReadText);
      length = kNotReadStep;
    } else if (CpuHooks.CpuDisassemble) {
      CpuHooks.CpuDisassemble(line.Text, cursor.Space, cursor.Address, buffer + used, &length);
    }
    line.Text[kAsmTextSize - 1] = 0;
    if (length == 0) length = 1;
    if (limit != 0 && length > limit) {
      if (read) std::snprintf(line.Text, sizeof line.Text, "...");
      length = uint16_t(limit);
    }
    // Every symbol begins a line of its own, also one met in a listing that did not start at
    // a symbol (where Limit is not the distance to it): an instruction that would run into
    // it is cut there as well.
    if (const uint32_t next = DistanceToNextSymbol(cursor.Space, cursor.Address); next != 0 && length > next) {
      if (read) std::snprintf(line.Text, sizeof line.Text, "...");
      length = uint16_t(next);
    }
    if (AsmSame(cursor, Around)) L.Shown = int(L.Lines.size());
    if (!read) {
      line.Length = 0;  // no code bytes: none were read
      L.Lines.push_back(line);
    } else if ((Flags & kPrefAsmShowMacros) && length > 4) {
      line.Length = 4;
      std::memcpy(line.Code, buffer + used, 4);
      L.Lines.push_back(line);
      AsmLine rest;
      rest.Location = {cursor.Space, cursor.Address + 4};
      rest.Length = uint16_t(std::min<uint32_t>(length - 4u, 8u));
      std::memcpy(rest.Code, buffer + used + 4, std::min<uint32_t>(rest.Length, kListBytes - used - 4));
      if (AsmSame(rest.Location, Around)) L.Shown = int(L.Lines.size());
      L.Lines.push_back(rest);
    } else {
      line.Length = std::min<uint16_t>(length, 8);
      std::memcpy(line.Code, buffer + used, std::min<uint32_t>(line.Length, kListBytes - used));
      L.Lines.push_back(line);
    }
    cursor.Address += length;
    used += length;
    if (count < length) break;
    count -= length;
    limit = length > limit ? 0 : limit - length;
    if (count == 0) break;
  }
  L.Bottom = {start.Space, cursor.Address - 1};
  return L;
}

QString AsmCodeBytes(const uint8_t* Code, uint16_t N, uint32_t Cpu) {
  QString digits;
  int width = 13;
  bool named = true;
  switch (Cpu) {
    case kCpuCortexM:
      width = 9;
      if (N == 1) digits = QString::asprintf("%02X", Code[0]);
      else if (N == 2) digits = QString::asprintf("%04X", Word16(Code));
      else if (N == 4) digits = QString::asprintf("%04X%04X", Word16(Code), Word16(Code + 2));
      else named = false;
      break;
    case kCpuM14k:
      width = 9;
      if (N == 2) digits = QString::asprintf("%04X", Word16(Code));
      else if (N == 4) digits = QString::asprintf("%04X%04X", Word16(Code), Word16(Code + 2));
      else if (N == 8) {
        digits = QString::asprintf("%04X%04X%04X%04X", Word16(Code), Word16(Code + 2), Word16(Code + 4),
                                   Word16(Code + 6));
        width = 17;
      } else
        named = false;
      break;
    case kCpuXtensa:
      width = 9;
      if (N == 1) digits = QString::asprintf("%02X", Code[0]);
      else if (N == 2) digits = QString::asprintf("%04X", Word16(Code));
      else if (N == 3) digits = QString::asprintf("%02X%02X%02X", Code[2], Code[1], Code[0]);
      else if (N == 4) digits = QString::asprintf("%08X", Word32(Code));
      else if (N == 8) {
        digits = QString::asprintf("%016llX",
                                   (unsigned long long)Word32(Code) | (unsigned long long)Word32(Code + 4) << 32);
        width = 18;
      } else
        named = false;
      break;
    default: named = false; break;
  }
  if (!named) {
    width = 13;
    digits.clear();
    for (uint16_t i = 0; i < N && i < 8; ++i) digits += QString::asprintf("%02X", Code[i]);
  }
  if (digits.size() < width) digits = digits.leftJustified(width, ' ');
  return digits;
}

QString AsmInstructionText(const char* Text) {
  const char* tab = std::strchr(Text, '\t');
  if (!tab) return QString::fromLatin1(Text);
  QString mnemonic = QString::fromLatin1(Text, int(tab - Text));
  QString rest = QString::fromLatin1(tab + 1);
  rest.replace('\t', ' ');
  mnemonic = mnemonic.size() >= 7 ? mnemonic + ' ' : mnemonic.leftJustified(7, ' ');
  return mnemonic + rest;
}

QString AsmLineText(const AsmLine& Line, uint32_t Flags) {
  switch (Line.Kind) {
    case AsmLine::ModuleLine: {
      const SdbModule* m = Line.Module;
      if (!m) return QString("---  ---");
      const SdbSource* src = m->MainSource >= 0 ? m->SourceAt(m->MainSource) : nullptr;
      return QString::asprintf("--- %s ---", src ? src->Path : m->Name);
    }
    case AsmLine::SymbolLine: {
      const SdbSymbol* s = Line.Symbol;
      const char* name = s ? SdbSymbolName(s, false) : "";
      if (!s || AsmSame(Line.Location, LocationOf(s))) return QString::asprintf("%s:", name);
      return QString::asprintf("(%s+0x%X):", name, Line.Location.Address - s->Value);
    }
    case AsmLine::StatementLine: break;
  }
  QString text;
  if (Flags & kPrefAsmShowAddresses) {
    char at[64];
    SdbLocation loc(Line.Location.Space, Line.Location.Address);
    SdbFormatLocation(at, &loc, false);
    text += QString::fromLatin1(at) + ' ';
  }
  if (Flags & kPrefAsmShowCodeBytes) text += AsmCodeBytes(Line.Code, Line.Length, ZvConfig.Cpu);
  text += AsmInstructionText(Line.Text);
  return text;
}

uint32_t AsmBreakpointMark(const BptEntry& E) {
  if (E.Origin != 0) return 0;
  switch (E.Type) {
    case kBptCode: return E.Enabled ? kAsmMarkBpt : kAsmMarkBptDisabled;
    case kBptProfStart: return kAsmMarkProfileStart;
    case kBptProfEnd: return kAsmMarkProfileEnd;
    default: return 0;
  }
}

const char* AsmMarkIcon(uint32_t Marks) {
  const bool pc = Marks & kAsmMarkPc;
  if (Marks & kAsmMarkBpt) return pc ? ":/pc_bpt_enabled_16x16.ico" : ":/bpt_enabled_16x16.ico";
  if (Marks & kAsmMarkBptDisabled) return pc ? ":/pc_bpt_disabled_16x16.ico" : ":/bpt_disabled_16x16.ico";
  if (Marks & kAsmMarkProfileStart) return pc ? ":/pc_ProfileStart_16x16.ico" : ":/ProfileStart_16x16.ico";
  if (Marks & kAsmMarkProfileEnd) return pc ? ":/pc_ProfileEnd_16x16.ico" : ":/ProfileEnd_16x16.ico";
  return pc ? ":/arrow_yellow_right_16x16.ico" : ":/none_16x16.ico";
}
