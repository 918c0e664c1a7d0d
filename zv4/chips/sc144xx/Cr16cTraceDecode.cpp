// The decoding of "8t" and "8a" (Cr16cTrace.h): plain functions of the values read from
// the target, apart from the views, so that they can be checked (and fuzzed) without one.
#include <string>
#include <vector>

#include "Cr16cTrace.h"
#include "ZvUtility.h"

namespace {
// Turns the words of a circular trace buffer into readable rows and file lines, and formats cache
// administration records as text. DecodeCr16cTrace walks the buffer once from its oldest record,
// joins a record with its extension where one follows, then passes over the rows again to set the
// PC counts. Cr16cTraceFileLines prints those rows through FileLine and Text. The cache functions
// are separate: a layout gives the addresses, and Cr16cCacheTag gives the flash address behind a
// record. Nothing is kept between calls, and symbols come in through callbacks.
constexpr auto Format = FormatText;

// The diagnostics of the decoder, each check with two numbers of its own: the row's text
// carries the first, the tree's type column the one after it.
enum : uint32_t { kUnknownType = 1, kEventExtType = 3, kAddressExtType = 5, kMissing16 = 7, kMissing32 = 9 };

// A decoder check's diagnostic: its text and the check's number in parentheses.
void Diagnostic(Cr16cTraceRow& Row, const std::string& Text, uint32_t Check) {
  Row.Type = Text + FormatText(" (%u)", Check);
  Row.TypeColumn = Text + FormatText(" (%u)", Check + 1);
}

// Areas 6 and 7 follow the trace range registers, which count in 1 KB units, so dropping six bits
// leaves the 64 KB block: Start0 = 0x0040 gives 0x10000. The low 16 bits of each base must stay
// zero, because callers OR the record's address into them.
uint32_t AreaBase(uint32_t Area, const Cr16cTraceRegs& R) {
  switch (Area) {
    case 0: return 0;
    case 1: return 0x10000;
    case 2: return 0xFF0000;
    case 3: return 0x1000000;
    case 4: return 0x1020000;
    case 5: return 0x1030000;
    case 6: return uint32_t((R.Start0 >> 6) & 0x1FF) << 16;
    case 7: return uint32_t((R.Start1 >> 6) & 0x1FF) << 16;
    default: return 0xEE000000;
  }
}
}  // namespace

std::string Cr16cTraceRow::Text() const {
  std::string text = Type;
  for (const std::string* part : {&Address, &Data})
    if (!part->empty()) text += " " + *part;
  // The blank is written even when the symbol is empty, so a row with a symbol slot keeps its
  // separator.
  if (SymbolSlot) return text + " " + Symbol;
  if (!Symbol.empty()) text += " " + Symbol;
  return text;
}

std::string Cr16cTraceRow::FileLine() const {
  // The nine blanks stand for eight hex digits and their separator, which keeps the text aligned
  // in rows without an extension.
  return Format("%4u ", Index) + Format("%08X ", Record) + (HasExtension ? Format("%08X ", Extension) : std::string(9, ' ')) +
         Text() + " ";
}

uint32_t Cr16cCacheAdminBytes(uint16_t CacheCtrl) {
  switch (CacheCtrl & 7) {
    case 4: return 512;
    case 5: return 1024;
    case 6: return 2048;
    // Zero also means that the cache takes no room, so the trace buffer then ends directly at
    // 0xA000.
    default: return 0;
  }
}

uint32_t Cr16cTraceBytes(uint16_t TraceCtrl) {
  const uint32_t code = TraceCtrl & 7;
  return code >= 2 && code <= 6 ? 256u << (code - 2) : 0;
}

uint32_t Cr16cTraceBufferAddress(const Cr16cTraceRegs& Regs) {
  // With size codes 5 for the cache and 4 for the trace, both 1024 bytes, the buffer starts at
  // 0xA000 - 0x400 - 0x400 = 0x9800.
  return 0xA000 - Cr16cCacheAdminBytes(Regs.Cache) - Cr16cTraceBytes(Regs.Control);
}

std::vector<Cr16cTraceRow> DecodeCr16cTrace(const Cr16cTraceRegs& R, const std::vector<uint32_t>& Records,
                                            const Cr16cSymbolFn& Symbol) {
  std::vector<Cr16cTraceRow> rows;
  const size_t n = Records.size();
  // An empty buffer must leave here, since the index below is taken modulo n.
  if (!n) return rows;
  // The status register's index field is wider than a small buffer: the oldest record is
  // the index within the buffer.
  const size_t start = (R.Status & 0x7FF) % n;
  uint32_t kept = 0;  // the 16-bit address of an 8-bit read of an unknown area
  std::vector<uint32_t> counts;
  for (size_t k = 0; k < n;) {
    const size_t pos = (start + k) % n;
    const uint32_t r = Records[pos];
    // The newest record has no successor: the next position would wrap to the oldest record, which
    // must not be taken for its extension.
    const bool haveX = k + 1 < n;
    const uint32_t x = haveX ? Records[(pos + 1) % n] : 0;
    Cr16cTraceRow row;
    row.Index = uint32_t(pos);
    row.Record = r;
    size_t used = 1;
    auto extend = [&] {
      row.HasExtension = true;
      row.Extension = x;
      used = 2;
    };
    const uint32_t low16 = (r >> 8) & 0xFFFF, area = (r >> 24) & 0xF;
    if (r >= 0x80000000) {
      // Bits 16..29 hold the offset in 16-bit units and the mask drops the two type bits:
      // 0x80021234 is a read at offset 4 with data 1234.
      const uint32_t offset = (r >> 15) & 0x7FFE;
      row.Type = r & 0x40000000 ? "wr16" : "rd16";
      row.Address = Format("off=%08X", offset);
      row.Data = Format("data=%04X", r & 0xFFFF);
      row.Symbol = Symbol(offset);
      row.SymbolSlot = true;
    } else {
      switch (r >> 28) {
        case 1: {
          uint32_t count = r & 0x1F;
          // A successor with top byte 2 replaces the short 5-bit count by a 24-bit one; any other
          // successor stays unread here and gets its own row.
          if (haveX && (x >> 24) == 2) {
            count = x & 0xFFFFFF;
            extend();
          }
          row.IsPc = true;
          // Bit 0 is masked off because it is the top bit of the count: 0x10002463 gives address
          // 0x246 and count 3.
          row.PcAddress = (r >> 4) & 0xFFFFFE;
          counts.push_back(count);
          row.Type = "pc  ";
          row.Address = Format("adr=%08X", row.PcAddress);
          row.Data = Format("count=%u", count);
          row.Symbol = Symbol(row.PcAddress);
          row.SymbolSlot = true;
          break;
        }
        case 2:
        case 3: {
          row.Type = (r >> 28) == 2 ? "rd8 " : "wr8 ";
          if ((r >> 28) == 2 && area == 8) {
            // The upper address is not known yet, so the row gets no symbol; a later "aext" row
            // combines its bits with this half.
            kept = low16;
            row.Address = Format("adr=unknown:%04X", low16);
          } else {
            const uint32_t at = AreaBase(area, R) | low16;
            row.Address = Format("adr=%08X", at);
            row.Symbol = Symbol(at);
          }
          row.Data = Format("data=%02X", r & 0xFF);
          row.SymbolSlot = true;
          break;
        }
        case 4:
        case 5:
        case 6:
        case 7: {
          const uint32_t type = r >> 28;
          // The extension must repeat the type in its top byte. If it does not, only this record
          // is consumed and the next one is decoded by itself.
          if (!haveX || (x >> 24) != type) {
            Diagnostic(row, Format("missing extension record for type %X", type), type < 6 ? kMissing16 : kMissing32);
            break;
          }
          extend();
          row.SymbolSlot = true;
          const bool write = type & 1;
          if (type < 6) {
            // With bit 27 set the extension supplies the upper address, and its type byte is
            // shifted out. 0x48ABCD56 followed by 0x04001234 gives address 0x0012ABCD and, below,
            // data 3456.
            const uint32_t at = (r & 0x08000000) ? ((x >> 8) << 16) | low16 : AreaBase(area, R) | low16;
            row.Type = write ? "wr16" : "rd16";
            row.Address = Format("adr=%08X", at);
            row.Data = Format("data=%04X", ((x << 8) | (r & 0xFF)) & 0xFFFF);
            row.Symbol = Symbol(at);
          } else {
            row.Type = write ? "wr32" : "rd32";
            if (!write && area == 8) {
              row.Address = Format("adr=unknown:%04X", low16);
            } else {
              const uint32_t at = AreaBase(area, R) | low16;
              row.Address = Format("adr=%08X", at);
              row.Symbol = Symbol(at);
            }
            // The extension holds the upper three data bytes: 0x06123456 with a low byte of 0x78
            // gives 12345678.
            row.Data = Format("data=%08X", (x << 8) | (r & 0xFF));
          }
          break;
        }
        default:  // type 0
          if (r >= 0x08000000) {
            static const char kFlags[] = "BZWdDxX";
            std::string flags;
            // Bit 26 maps to the first letter and bit 20 to the last, so 0x0C000000 shows as
            // "B------".
            for (int bit = 26, i = 0; bit >= 20; --bit, ++i) flags += (r >> bit) & 1 ? kFlags[i] : '-';
            row.Type = "evt";
            row.Address = flags;
            const uint32_t overflows = (r >> 16) & 0xF;
            row.Data = (overflows ? Format("overflows=0x%X ", overflows) : std::string()) + Format("timerl=%04X", r & 0xFFFF);
          } else if (r >= 0x01000000) {
            const uint32_t b = r >> 24;
            if (b == 1) {
              row.Type = "evtx";
              // Only the upper timer half is in this record; the lower half is printed by the
              // "evt" rows, and the two are not joined.
              row.Data = Format("timerh=%04X", r & 0xFFFF);
            } else if (b >= 4) {
              // Top bytes 4..7 mark extensions of the two-record types, so one met here was not
              // claimed by a record before it.
              row.Type = "---- (out-of-sequence extension record)";
            } else {
              Diagnostic(row, Format("record type %X not implemented", b), kEventExtType);
            }
          } else if (r >= 0x00100000) {
            const uint32_t b = r >> 20;
            if (b >= 8 && b <= 11) {
              row.Type = "aext";
              row.Address = Format("adr=%04Xxxxx", r & 0x1FF);
              row.AddressColumn = Format("%04X----", r & 0x1FF);
              // Nine address bits go above the kept half: 0x00800012 after a kept 0x3456 looks up
              // 0x123456.
              row.Symbol = Symbol(((r << 16) & 0x1FFFFFF) | kept);
            } else {
              Diagnostic(row, Format("record type %X not implemented", b), kAddressExtType);
            }
          } else {
            Diagnostic(row, Format("unknown record type %X", 0u), kUnknownType);
          }
          break;
      }
    }
    rows.push_back(std::move(row));
    k += used;
  }
  // A PC row's count is the one of the next PC row: the instructions run from its address.
  size_t pc = 0;
  // Own counts of 5, 7 and 3 become Count values of 7, 3 and 0; the last PC row has no successor.
  // The Data text still shows the row's own count.
  for (auto& row : rows)
    if (row.IsPc) {
      ++pc;
      row.Count = pc < counts.size() ? counts[pc] : 0;
    }
  return rows;
}

std::vector<std::string> Cr16cTraceFileLines(const Cr16cTraceRegs& R, const std::vector<Cr16cTraceRow>& Rows,
                                             const std::string& FirstText, const std::string& LastText) {
  // The title must stay the first line, as the trace view takes lines[0] for its window title.
  std::vector<std::string> lines{"CR16C+ trace " + FirstText + ".." + LastText};
  // A range of length zero is left out. Start0 = 0x40 with Len0 = 2 prints 10000..107FF, the end
  // being inclusive.
  if (R.Len0)
    lines.push_back(Format("Trace range 0 %X..%X", R.Start0 * 1024u, R.Start0 * 1024u + R.Len0 * 1024u - 1));
  if (R.Len1)
    lines.push_back(Format("Trace range 1 %X..%X", R.Start1 * 1024u, R.Start1 * 1024u + R.Len1 * 1024u - 1));
  for (const auto& row : Rows) lines.push_back(row.FileLine());
  return lines;
}

// CacheEnd is the address just past the cache data. Each 2-byte record describes a 16-byte line,
// so 1024 bytes of records mean 8192 of data: an end of 0x6000 puts the data at 0x4000 and the
// records at 0x9C00.
Cr16cCacheLayout Cr16cCacheLayoutFor(uint32_t AdminBytes, uint32_t CacheEnd) {
  Cr16cCacheLayout l;
  l.AdminBytes = AdminBytes;
  l.AdminAddress = 0xA000 - AdminBytes;
  l.DataBytes = AdminBytes / 2 * 16;
  l.DataAddress = CacheEnd - l.DataBytes;
  return l;
}

// The mask leaves out bit 14, the valid flag. Record 5 with value 0x4003 gives 0x1800 | 0x50 =
// 0x1850.
uint32_t Cr16cCacheTag(uint32_t I, uint16_t V) { return (uint32_t(V & 0x3FFF) << 11) | (16 * I); }

std::string Cr16cCacheUnreadLine(const Cr16cCacheLayout& L, uint32_t I) {
  return Format("%04X  [????] %5X (not read)", L.AdminAddress + 2 * I, L.DataAddress + 16 * I);
}

std::string Cr16cCacheLine(const Cr16cCacheLayout& L, uint32_t I, uint16_t V, bool Changed, const Cr16cSymbolFn& Symbol,
                           const Cr16cSymbolFn& Location) {
  const uint32_t line = L.DataAddress + 16 * I, tag = Cr16cCacheTag(I, V);
  const std::string tagText = Location(tag);
  // A changed record has the character 0x15 on both sides of its cache line address; the other
  // fields are the same in both forms.
  std::string text = Changed ? Format("%04X  [%04X] %c%5X %c%s ", L.AdminAddress + 2 * I, V, 0x15, line, 0x15, tagText.c_str())
                             : Format("%04X  [%04X] %5X %s ", L.AdminAddress + 2 * I, V, line, tagText.c_str());
  // The symbol is looked up only for a valid record, while the tag's location is printed for an
  // invalid one too.
  if (V & 0x4000) {
    const std::string symbol = Symbol(tag);
    text += symbol;
  } else {
    text += "(not valid)";
  }
  return text;
}
