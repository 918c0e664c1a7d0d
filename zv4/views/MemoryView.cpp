// The memory window's rows and cell texts (see MemoryView.h).
#include "MemoryView.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

#include "Sdb.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvHelpers.h"
#include "ZvSymbolLookup.h"

// Turns a stretch of target memory into the rows, cell texts and column sizes of a memory window,
// without touching any widget. A range is first cut into rows, then each row is read into its
// MemRowData and formatted from there. That structure lives between refreshes: the snapshot bytes
// and the marks in it are what let a later formatting show changes, so reading must come before
// formatting and the same structure must be passed each time. The remaining functions size
// columns, step addresses and build the copied text and the title.
uint32_t MemWindowSize(uint32_t Size) {
  if (Size == 0) return kMemDefaultSize;
  return Size > kMemMaxSize ? kMemMaxSize : Size;
}

// The outer loop takes one run at a time, the inner one cuts it at 16-byte boundaries. With
// symbols, a 20-byte symbol at 0x1004 gives rows of 12 bytes at 0x1004 and 8 at 0x1010, the name
// only on the first; the gap from 0x1018 then runs at most 8 bytes, to 0x1020.
std::vector<MemRow> MemLayoutRows(int32_t Kind, uint32_t Start, uint32_t Size, bool Symbols) {
  std::vector<MemRow> Rows;
  uint32_t Remaining = Size;
  uint32_t Address = Start;
  while (Remaining > 0) {
    // A run is a symbol's bytes, or the bytes up to the next symbol (at most to the end of
    // the row); without the symbol column, all of it.
    uint32_t RunLength = Remaining;
    std::string SymbolText;
    if (Symbols) {
      uint32_t Offset = 0;
      const SdbSymbol* Symbol = FindSymbolAt(Kind, Address, &Offset).Get<SdbSymbol>();
      const uint32_t SymbolSize = Symbol ? SdbSymbolSize(Symbol) : 0;
      // A symbol that ends before this address, or has size 0, counts as a gap. The test also
      // keeps SymbolSize - Offset above 0, so the outer loop advances.
      if (Symbol && Offset < SymbolSize) {
        char Text[kSymbolTextMax + 16];
        const char* Name = SdbSymbolName(Symbol, false);
        if (Offset > 0)
          std::snprintf(Text, sizeof Text, "%.60s+0x%X", Name, Offset);
        else
          std::snprintf(Text, sizeof Text, "%.60s", Name);
        SymbolText = Text;
        RunLength = SymbolSize - Offset;
      } else {
        // Up to the next symbol, at most to the end of the row.
        RunLength = 16 - Address % 16;
        // A distance of 0 is not used: a run of no bytes would leave Remaining unchanged and the
        // loop would never end.
        if (const uint32_t Next = DistanceToNextSymbol(Kind, Address); Next && Next < RunLength) RunLength = Next;
      }
    }
    uint32_t Run = RunLength < Remaining ? RunLength : Remaining;
    bool First = true;
    while (Run > 0) {
      // Rows end at 16-byte boundaries, so that after a row that starts where a symbol
      // does, the rows start on the window's 16-byte grid again.
      uint32_t Length = Run < 16 ? Run : 16;
      if (Length > 16 - Address % 16) Length = 16 - Address % 16;
      Rows.push_back({Address, Length, First ? SymbolText : std::string()});
      First = false;
      Address += Length;
      Remaining -= Length;
      Run -= Length;
    }
  }
  return Rows;
}

// ElementSize must be 1, 2 or 4. Hex bytes without symbols give value columns 1 to 16, ASCII and a
// count of 18; 4-byte elements with symbols give columns 2 to 5 and a count of 6.
MemColumns MemLayoutColumns(bool Symbols, MemFormat Format, uint32_t ElementSize) {
  const int PerRow = 16 / int(ElementSize);
  MemColumns C;
  C.First = Symbols ? 2 : 1;
  C.Last = C.First + PerRow - 1;
  C.Ascii = !Symbols && ElementSize == 1 && Format != kMemBinary;
  C.Count = PerRow + 1 + (Symbols ? 1 : 0) + (C.Ascii ? 1 : 0);
  return C;
}

// Each entry is the length of the MemValueText result plus one cell of spacing. The table's rows
// follow the order of MemFormat, so both must change together.
int MemValueCells(MemFormat Format, uint32_t ElementSize) {
  const int Index = ElementSize == 4 ? 2 : ElementSize == 2 ? 1 : 0;
  static const int kCells[4][3] = {{3, 5, 9}, {9, 17, 33}, {4, 6, 11}, {5, 7, 12}};
  return kCells[Format >= 0 && Format <= 3 ? Format : 0][Index];
}

// With Cell 8, ValueWidth 384, MinSymbol 48 and AddressText 80, the wish is 192 + 104 + 384 = 680.
// Room 600 takes 80 from the symbols, leaving 112. Room 400 lowers them to 48, the address to 80,
// and then the symbols to 0.
MemKeyWidths MemFitKeyColumns(int Room, int Cell, bool Symbols, int ValueWidth, int AddressText, int MinSymbol) {
  MemKeyWidths w{Symbols ? 24 * Cell : 0, 13 * Cell};
  int excess = w.Symbol + w.Address + ValueWidth - Room;
  if (excess <= 0) return w;
  if (Symbols) {
    const int give = std::min(excess, std::max(0, w.Symbol - MinSymbol));
    w.Symbol -= give;
    excess -= give;
  }
  const int give = std::min(excess, std::max(0, w.Address - AddressText));
  w.Address -= give;
  excess -= give;
  if (excess > 0) w.Symbol = std::max(0, w.Symbol - excess);  // the bytes before the last of the names
  return w;
}

namespace {

uint32_t ElementValue(const uint8_t* P, uint32_t Bytes) {
  if (Bytes == 4) return GetTargetU32(P);
  if (Bytes == 2) return GetTargetU16(P);
  return P[0];
}

}  // namespace

std::string MemValueText(uint32_t Value, MemFormat Format, uint32_t Bytes) {
  char Text[40];
  const int Index = Bytes == 4 ? 2 : Bytes == 2 ? 1 : 0;
  switch (Format) {
    case kMemBinary: {
      std::string Bits;
      for (int Bit = int(Bytes) * 8 - 1; Bit >= 0; --Bit) Bits += (Value >> Bit) & 1 ? '1' : '0';
      return Bits;
    }
    case kMemUnsigned: {
      static const char* const kFormats[3] = {"%3u", "%5u", "%10u"};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      std::snprintf(Text, sizeof Text, kFormats[Index], Value);
      return Text;
    }
    case kMemSigned: {
      static const char* const kFormats[3] = {"%4d", "%6d", "%11d"};
      // The narrow casts restore the sign of short elements: 0xFF as one byte prints as -1, not
      // 255.
      const int32_t Signed = Bytes == 4 ? int32_t(Value) : Bytes == 2 ? int16_t(Value) : int8_t(Value);
      std::snprintf(Text, sizeof Text, kFormats[Index], Signed);
      return Text;
    }
    default: {
      static const char* const kFormats[3] = {"%02X", "%04X", "%08X"};
      std::snprintf(Text, sizeof Text, kFormats[Index], Value);
#pragma GCC diagnostic pop
      return Text;
    }
  }
}

void MemReadRow(MemRowData& Data, TargetReader& Reader, int32_t Space, uint32_t Address, uint32_t Length) {
  if (Length > 16) Length = 16;
  std::memset(Data.Unread, 0, sizeof Data.Unread);
  (void)ReadViewBytes(Reader, Space, Address, Data.Current, Data.Unread, Length);  // Unread marks each byte
}

MemRowTexts MemFormatRow(MemRowData& Data, uint32_t Address, uint32_t Length, bool Symbols,
                         MemFormat Format, uint32_t ElementSize, bool Snapshot) {
  if (Length > 16) Length = 16;
  // Previous changes only here, so later refreshes compare with the last snapshot and not with the
  // refresh before.
  if (Snapshot) {
    std::memcpy(Data.Previous, Data.Current, Length);
    std::memset(Data.Marks, 0, Length);
  }
  MemRowTexts Row;
  // A row that does not begin at a 16-byte boundary begins in the column of its offset
  // (for unaligned elements: the column of the element that holds the offset).
  if (!Symbols) Row.Column = int((Address % 16) / ElementSize);
  uint32_t At = 0;
  while (At < Length) {
    uint32_t Bytes = Length - At < ElementSize ? Length - At : ElementSize;
    // There is no 3-byte element: a tail of 7 bytes in 4-byte format becomes elements of 4, 2 and
    // 1 bytes.
    if (Bytes == 3) Bytes = 2;
    const uint8_t* Cur = Data.Current + At;
    const uint8_t* Prev = Data.Previous + At;
    std::string Text;
    bool Unread = false;
    for (uint32_t k = 0; k < Bytes; ++k) Unread = Unread || Data.Unread[At + k];
    if (Unread) {
      // No value: as many '?' as the element's text has characters.
      Text.assign(MemValueText(0, Format, Bytes).size(), '?');
      if (Format != kMemBinary && Bytes == 1) Row.Ascii += ' ';
    } else if (Format == kMemBinary) {
      const uint32_t Value = ElementValue(Cur, Bytes);
      // In binary, Marks holds one bit per changed bit and keeps it even if the bit changes back.
      // Previous 0x0F and current 0x0D set mark 0x02, so only that digit gets markers.
      for (uint32_t k = 0; k < Bytes; ++k) Data.Marks[At + k] |= Cur[k] ^ Prev[k];
      const uint32_t Changed = ElementValue(Data.Marks + At, Bytes);
      for (int Bit = int(Bytes) * 8 - 1; Bit >= 0; --Bit) {
        const char Digit = (Value >> Bit) & 1 ? '1' : '0';
        if ((Changed >> Bit) & 1) {
          Text += kMemMarkStart;
          Text += Digit;
          Text += kMemMarkEnd;
        } else {
          Text += Digit;
        }
      }
    } else {
      // Outside binary, one flag on the element's first byte stands for the whole element. The two
      // meanings of Marks do not mix because a change of format or width rebuilds the rows with
      // new data.
      if (Data.Marks[At] || std::memcmp(Cur, Prev, Bytes) != 0) {
        Data.Marks[At] = 1;
        Text += kMemMarkStart;
      }
      Text += MemValueText(ElementValue(Cur, Bytes), Format, Bytes);
      if (Bytes == 1) Row.Ascii += Cur[0] < 0x20 || Cur[0] >= 0xFA ? ' ' : char(Cur[0]);
    }
    Row.Values.push_back(std::move(Text));
    Row.Elements.push_back({At, Bytes});
    At += Bytes;
  }
  return Row;
}

std::string MemCopyText(const std::vector<MemCell>& Cells) {
  std::string Result;
  for (size_t i = 0; i < Cells.size(); ++i) {
    if (i > 0 && Cells[i].Row != Cells[i - 1].Row) Result += '\n';
    // The unsigned comparison drops the markers but keeps characters from 0x80 up, which a signed
    // char would hold as negative numbers.
    for (char C : Cells[i].Text)
      if (static_cast<unsigned char>(C) >= 0x20) Result += C;
    Result += ' ';
  }
  return Result;
}

// The 64-bit sum lets a step go below 0 before the mask wraps it: with a MaxAddress of 0xFFFFFF, 0
// - 16 becomes 0xFFFFF0.
uint32_t MemStepAddress(uint32_t Address, int64_t Step) {
  return uint32_t(int64_t(Address) + Step) & ZvConfig.MaxAddress;
}

std::string MemWindowTitle(int32_t Kind, uint32_t Address) {
  SdbLocation Location(Kind, Address);
  char Text[64] = {};
  SdbFormatLocation(Text, &Location, false);
  return std::string("View Memory ") + Text;
}
