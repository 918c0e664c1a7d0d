#include "Cr16cTrace.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "CpuHooks.h"
#include "SafeFile.h"
#include "Sc144xxChip.h"
#include "Sc144xxMaps.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvFocus.h"
#include "ZvHtml.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"
#include "ZvTreeForm.h"
#include "ZvViewForm.h"

namespace {
constexpr auto Format = FormatText;

// The diagnostics of the decoder, each with a number of its own.
enum : uint32_t { kUnknownType = 1, kEventExtType = 2, kAddressExtType = 3, kMissing16 = 4, kMissing32 = 5 };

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
  for (const std::string* part : {&Address, &Data, &Symbol})
    if (!part->empty()) text += " " + *part;
  return text;
}

std::string Cr16cTraceRow::FileLine() const {
  return Format("%4u ", Index) + Format("%08X ", Record) + (HasExtension ? Format("%08X ", Extension) : std::string(9, ' ')) +
         Text() + " ";
}

uint32_t Cr16cCacheAdminBytes(uint16_t CacheCtrl) {
  switch (CacheCtrl & 7) {
    case 4: return 512;
    case 5: return 1024;
    case 6: return 2048;
    default: return 0;
  }
}

uint32_t Cr16cTraceBytes(uint16_t TraceCtrl) {
  const uint32_t code = TraceCtrl & 7;
  return code >= 2 && code <= 6 ? 256u << (code - 2) : 0;
}

uint32_t Cr16cTraceBufferAddress(const Cr16cTraceRegs& Regs) {
  return 0xA000 - Cr16cCacheAdminBytes(Regs.Cache) - Cr16cTraceBytes(Regs.Control);
}

std::vector<Cr16cTraceRow> DecodeCr16cTrace(const Cr16cTraceRegs& R, const std::vector<uint32_t>& Records,
                                            const Cr16cSymbolFn& Symbol) {
  std::vector<Cr16cTraceRow> rows;
  const size_t n = Records.size();
  if (!n) return rows;
  // The status register's index field is wider than a small buffer: the oldest record is
  // the index within the buffer.
  const size_t start = (R.Status & 0x7FF) % n;
  uint32_t kept = 0;  // the 16-bit address of an 8-bit read of an unknown area
  std::vector<uint32_t> counts;
  for (size_t k = 0; k < n;) {
    const size_t pos = (start + k) % n;
    const uint32_t r = Records[pos];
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
      const uint32_t offset = (r >> 15) & 0x7FFE;
      row.Type = r & 0x40000000 ? "wr16" : "rd16";
      row.Address = Format("off=%08X", offset);
      row.Data = Format("data=%04X", r & 0xFFFF);
      row.Symbol = Symbol(offset);
    } else {
      switch (r >> 28) {
        case 1: {
          uint32_t count = r & 0x1F;
          if (haveX && (x >> 24) == 2) {
            count = x & 0xFFFFFF;
            extend();
          }
          row.IsPc = true;
          row.PcAddress = (r >> 4) & 0xFFFFFE;
          counts.push_back(count);
          row.Type = "pc  ";
          row.Address = Format("adr=%08X", row.PcAddress);
          row.Data = Format("count=%u", count);
          row.Symbol = Symbol(row.PcAddress);
          break;
        }
        case 2:
        case 3: {
          row.Type = (r >> 28) == 2 ? "rd8 " : "wr8 ";
          if ((r >> 28) == 2 && area == 8) {
            kept = low16;
            row.Address = Format("adr=unknown:%04X", low16);
          } else {
            const uint32_t at = AreaBase(area, R) | low16;
            row.Address = Format("adr=%08X", at);
            row.Symbol = Symbol(at);
          }
          row.Data = Format("data=%02X", r & 0xFF);
          break;
        }
        case 4:
        case 5:
        case 6:
        case 7: {
          const uint32_t type = r >> 28;
          if (!haveX || (x >> 24) != type) {
            row.Type = Format("missing extension record for type %X (%u)", type, type < 6 ? kMissing16 : kMissing32);
            break;
          }
          extend();
          const bool write = type & 1;
          if (type < 6) {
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
            row.Data = Format("data=%08X", (x << 8) | (r & 0xFF));
          }
          break;
        }
        default:  // type 0
          if (r >= 0x08000000) {
            static const char kFlags[] = "BZWdDxX";
            std::string flags;
            for (int bit = 26, i = 0; bit >= 20; --bit, ++i) flags += (r >> bit) & 1 ? kFlags[i] : '-';
            row.Type = "evt";
            row.Address = flags;
            const uint32_t overflows = (r >> 16) & 0xF;
            row.Data = (overflows ? Format("overflows=0x%X ", overflows) : std::string()) + Format("timerl=%04X", r & 0xFFFF);
          } else if (r >= 0x01000000) {
            const uint32_t b = r >> 24;
            if (b == 1) {
              row.Type = "evtx";
              row.Data = Format("timerh=%04X", r & 0xFFFF);
            } else if (b >= 4) {
              row.Type = "---- (out-of-sequence extension record)";
            } else {
              row.Type = Format("record type %X not implemented (%u)", b, kEventExtType);
            }
          } else if (r >= 0x00100000) {
            const uint32_t b = r >> 20;
            if (b >= 8 && b <= 11) {
              row.Type = "aext";
              row.Address = Format("adr=%04Xxxxx", r & 0x1FF);
              row.AddressColumn = Format("%04X----", r & 0x1FF);
              row.Symbol = Symbol(((r << 16) & 0x1FFFFFF) | kept);
            } else {
              row.Type = Format("record type %X not implemented (%u)", b, kAddressExtType);
            }
          } else {
            row.Type = Format("unknown record type %X (%u)", 0u, kUnknownType);
          }
          break;
      }
    }
    rows.push_back(std::move(row));
    k += used;
  }
  // A PC row's count is the one of the next PC row: the instructions run from its address.
  size_t pc = 0;
  for (auto& row : rows)
    if (row.IsPc) {
      ++pc;
      row.Count = pc < counts.size() ? counts[pc] : 0;
    }
  return rows;
}

std::vector<std::string> Cr16cTraceFileLines(const Cr16cTraceRegs& R, const std::vector<Cr16cTraceRow>& Rows,
                                             const std::string& FirstText, const std::string& LastText) {
  std::vector<std::string> lines{"CR16C+ trace " + FirstText + ".." + LastText};
  if (R.Len0)
    lines.push_back(Format("Trace range 0 %X..%X", R.Start0 * 1024u, R.Start0 * 1024u + R.Len0 * 1024u - 1));
  if (R.Len1)
    lines.push_back(Format("Trace range 1 %X..%X", R.Start1 * 1024u, R.Start1 * 1024u + R.Len1 * 1024u - 1));
  for (const auto& row : Rows) lines.push_back(row.FileLine());
  return lines;
}

Cr16cCacheLayout Cr16cCacheLayoutFor(uint32_t AdminBytes, uint32_t CacheEnd) {
  Cr16cCacheLayout l;
  l.AdminBytes = AdminBytes;
  l.AdminAddress = 0xA000 - AdminBytes;
  l.DataBytes = AdminBytes / 2 * 16;
  l.DataAddress = CacheEnd - l.DataBytes;
  return l;
}

uint32_t Cr16cCacheTag(uint32_t I, uint16_t V) { return (uint32_t(V & 0x3FFF) << 11) | (16 * I); }

std::string Cr16cCacheLine(const Cr16cCacheLayout& L, uint32_t I, uint16_t V, bool Changed, const Cr16cSymbolFn& Symbol) {
  const uint32_t line = L.DataAddress + 16 * I, tag = Cr16cCacheTag(I, V);
  const std::string tagText = Format("%06X", tag);
  std::string text = Changed ? Format("%04X  [%04X] %c%5X %c%s ", L.AdminAddress + 2 * I, V, 0x15, line, 0x15, tagText.c_str())
                             : Format("%04X  [%04X] %5X %s ", L.AdminAddress + 2 * I, V, line, tagText.c_str());
  if (V & 0x4000) {
    const std::string symbol = Symbol(tag);
    text += symbol;
  } else {
    text += "(not valid)";
  }
  return text;
}

// ---- the views ---------------------------------------------------------------------

namespace {
constexpr FormId kTraceId{0x43523136, 0x54524143, 0x000008A4, 0};  // "CR16" "TRAC"
constexpr FormId kCacheId{0x43523136, 0x43414348, 0x000008A2, 0};  // "CR16" "CACH"

std::string SymbolText(uint32_t Address) {
  char text[64] = "";
  FormatSymbolAt(text, int32_t(CodeSpace), Address, nullptr);
  return text;
}

std::string LocationText(uint32_t Address) {
  char text[40];
  const SdbLocation loc(int32_t(CodeSpace), Address);
  SdbFormatLocation(text, &loc, false);
  return text;
}

// The register of a program symbol; false when the symbol is not found.
bool ReadSymbolRegister(const char* Name, uint16_t* Value, int32_t* Space = nullptr) {
  SdbLocation at(0, 0);
  if (GetSymbolAddress(Name, &at, 0) != kAddrFound) return false;
  *Value = ReadTarget16(at.Kind, at.Value);
  if (Space) *Space = at.Kind;
  return true;
}

class TraceRecordItem : public QTreeWidgetItem {
 public:
  explicit TraceRecordItem(const Cr16cTraceRow& Row) : QTreeWidgetItem(1000), IsPc(Row.IsPc), Address(Row.PcAddress), Count(Row.Count) {
    setText(0, QString::asprintf("%4u", Row.Index));
    setText(1, QString::asprintf("%08X", Row.Record));
    if (Row.HasExtension) setText(2, QString::asprintf("%08X", Row.Extension));
    setText(3, QString::fromStdString(Row.Type));
    setText(4, QString::fromStdString(Row.AddressColumn.empty() ? Row.Address : Row.AddressColumn));
    setText(5, QString::fromStdString(Row.Data));
    setText(6, QString::fromStdString(Row.Symbol));
  }
  bool IsPc;
  uint32_t Address;
  uint32_t Count;
};

struct TraceView {
  ZvTreeForm* Form;
  uint32_t TraceBytes;
};

void DecodeTraceView(TraceView* V) {
  Cr16cTraceRegs r;
  r.Control = 0;
  ReadSymbolRegister("CACHE_CTRL_REG", &r.Cache);
  ReadSymbolRegister("TRACE_CTRL_REG", &r.Control);
  ReadSymbolRegister("TRACE_STATUS_REG", &r.Status);
  ReadSymbolRegister("TRACE_START0_REG", &r.Start0);
  ReadSymbolRegister("TRACE_LEN0_REG", &r.Len0);
  ReadSymbolRegister("TRACE_START1_REG", &r.Start1);
  ReadSymbolRegister("TRACE_LEN1_REG", &r.Len1);
  const uint32_t bytes = V->TraceBytes;
  const uint32_t base = 0xA000 - Cr16cCacheAdminBytes(r.Cache) - bytes;
  std::vector<uint8_t> raw(bytes, 0xEE);
  ReadTargetMemory(int32_t(CodeSpace), base, raw.data(), bytes);
  std::vector<uint32_t> records(bytes / 4);
  for (size_t i = 0; i < records.size(); ++i)
    records[i] = uint32_t(raw[4 * i]) | uint32_t(raw[4 * i + 1]) << 8 | uint32_t(raw[4 * i + 2]) << 16 | uint32_t(raw[4 * i + 3]) << 24;
  const auto rows = DecodeCr16cTrace(r, records, SymbolText);
  const auto lines = Cr16cTraceFileLines(r, rows, LocationText(base), LocationText(base + bytes - 1));
  V->Form->SetTitle(lines[0].c_str());
  V->Form->Clear();
  QTreeWidget* tree = V->Form->Tree;
  for (const auto& row : rows) tree->addTopLevelItem(new TraceRecordItem(row));
  // The copy in the working folder goes through the one file helper (no link followed).
  int err = 0;
  std::string notice;
  if (FILE* file = safefile::OpenFileStream("CR16C_trace.txt", &err, &notice)) {
    if (!notice.empty()) ZvPrint("CR16C_trace.txt: %s.\n", notice.c_str());
    for (const auto& line : lines) std::fprintf(file, "%s\r\n", line.c_str());
    if (std::fclose(file) != 0) err = errno;
  }
  if (err) ZvPrint("Cannot write CR16C_trace.txt: %s\n", safefile::FailureText(err).c_str());
  for (int c = 0; c < 7; ++c) tree->resizeColumnToContents(c);
  tree->scrollToBottom();
}

void TraceKey(void* Data, int Key) {
  auto* v = static_cast<TraceView*>(Data);
  switch (Key) {
    case 32: DecodeTraceView(v); break;
    case 33: v->Form->ScrollBy(-10); break;
    case 34: v->Form->ScrollBy(10); break;
    case 35: v->Form->ScrollBy(1000); break;
    case 36: v->Form->ScrollBy(-1000); break;
    case 38: v->Form->ScrollBy(-1); break;
    case 40: v->Form->ScrollBy(1); break;
    default: break;
  }
}

// A PC item shows what ran: from its address over Count instructions.
void TraceActivated(void*, QTreeWidgetItem* Item) {
  if (!Item || Item->type() != 1000) return;
  auto* item = static_cast<TraceRecordItem*>(Item);
  if (!item->IsPc) return;
  uint32_t end = item->Address;
  for (uint32_t i = 0; i + 1 < item->Count; ++i) {
    const uint16_t length = InstructionLength(int32_t(CodeSpace), end);
    end += length ? length : 2;
  }
  ZvNotifyFocusRange(4, 1, {int32_t(CodeSpace), item->Address}, {int32_t(CodeSpace), end}, false);
}

struct CacheView {
  Cr16cCacheLayout Layout;
  uint8_t Admin[2048], Kept[2048], Changed[1024];
};

void RefreshCacheView(void* Data, int Code) {
  auto* v = static_cast<CacheView*>(Data);
  const bool full = Code == 1 || Code == 3;
  if (Code == 0 && !(ZvConfig.DebugFlags & 0x20)) return;
  if (Code != 0 && !full) return;
  const Cr16cCacheLayout& l = v->Layout;
  HostViewHome();
  HostViewPrint("Admin Record Cache  Address Symbol");
  HostViewNewLine();
  HostViewPrint("----- ------ ----- -------- ----------------------------------------");
  HostViewNewLine();
  ReadTargetMemory(l.Space, l.AdminAddress, v->Admin, l.AdminBytes);
  const uint32_t records = l.AdminBytes / 2;
  if (full) {
    std::memset(v->Changed, 0, sizeof v->Changed);
    std::memcpy(v->Kept, v->Admin, l.AdminBytes);
  }
  const bool stopped = !(CpuHooks.CpuIsRunning ? CpuHooks.CpuIsRunning() : CpuHooks.CpuRunning);
  for (uint32_t i = 0; i < records; ++i) {
    const uint16_t value = uint16_t(v->Admin[2 * i] | v->Admin[2 * i + 1] << 8);
    if (!full && std::memcmp(&v->Admin[2 * i], &v->Kept[2 * i], 2) != 0) v->Changed[i] = 1;
    if (full && stopped && (value & 0x4000)) {
      uint8_t flash[16], cache[16];
      const uint32_t tag = Cr16cCacheTag(i, value), line = l.DataAddress + 16 * i;
      ReadTargetMemory(l.Space, tag, flash, 16);
      ReadTargetMemory(l.Space, line, cache, 16);
      if (std::memcmp(flash, cache, 16) != 0) {
        v->Changed[i] = 1;
        ZvPrintHtml("<font color=red>WARNING</font>: Flash/cache mismatch: %5X %s<br>\n", line,
                    ZvHtmlEscape(LocationText(tag)).c_str());
      }
    }
    HostViewPrint(Cr16cCacheLine(l, i, value, v->Changed[i], SymbolText).c_str());
    HostViewNewLine();
  }
}
}  // namespace

void DisplayCr16cTraceBuffer() {
  if (void* data = TreeFind(kTraceId.A, kTraceId.B, kTraceId.C, kTraceId.D)) {
    DecodeTraceView(static_cast<TraceView*>(data));
    return;
  }
  uint16_t control = 0;
  if (!ReadSymbolRegister("TRACE_CTRL_REG", &control)) {
    ZvPrint("Symbol \"TRACE_CTRL_REG\" not found.\n");
    return;
  }
  const uint32_t bytes = Cr16cTraceBytes(control);
  if (!bytes) {
    ZvPrint("Trace not enabled (TRACE_CTRL_REG=0x%04X)\n", control);
    return;
  }
  ZvTreeForm* form = TreeCreate(nullptr, nullptr, TraceKey);
  if (!form) {
    ZvPrint("TreeCreate failed.\n");
    return;
  }
  form->Id() = kTraceId;
  form->SetSize(70, 30);
  form->OnDoubleClicked = TraceActivated;
  QTreeWidget* tree = form->Tree;
  tree->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  tree->setRootIsDecorated(false);
  tree->setHeaderHidden(false);
  tree->setColumnCount(7);
  tree->setHeaderLabels({"Index", "Rec 0", "Rec 1", "Type", "Address", "Data", "Symbol"});
  auto* view = new (form->UserData()) TraceView{form, bytes};
  DecodeTraceView(view);
}

void DisplayCr16cCache(uint32_t Address, uint32_t Size) {
  if (void* data = ViewFind(kCacheId.A, kCacheId.B, kCacheId.C, kCacheId.D)) {
    RefreshCacheView(data, 1);
    return;
  }
  uint16_t control = 0;
  int32_t space = 1;
  if (!ReadSymbolRegister("CACHE_CTRL_REG", &control, &space)) {
    ZvPrint("Symbol \"CACHE_CTRL_REG\" not found.\n");
    return;
  }
  if (Size == 4096) control = uint16_t((control & ~7) | 4);
  if (Size == 8192) control = uint16_t((control & ~7) | 5);
  if (Size == 16384) control = uint16_t((control & ~7) | 6);
  const uint32_t admin = Cr16cCacheAdminBytes(control);
  if (!admin) {
    ZvPrint("Cache not enabled (CACHE_CTRL_REG=0x%04X)\n", control);
    return;
  }
  if (!Address) {
    const uint32_t chip = GetSc144xxChip(false);
    Address = chip == 110 || chip == 111 ? 0x1000 : Sc144xxInSetB(chip) && chip != 111 ? 0x4000 : 0x6000;
  }
  void* data = ViewCreate(sizeof(CacheView), RefreshCacheView, nullptr);
  if (!data) {
    ZvPrint("ViewCreate failed.\n");
    return;
  }
  auto* view = static_cast<CacheView*>(data);
  view->Layout = Cr16cCacheLayoutFor(admin, Address);
  view->Layout.Space = space;
  HostViewSetId(kCacheId.A, kCacheId.B, kCacheId.C, kCacheId.D);
  HostViewSetSize(75, 40, admin / 2 + 2);
  const Cr16cCacheLayout& l = view->Layout;
  const std::string title = Format("CR16C+ cache %X:%X, %X:%X", l.AdminAddress, l.AdminBytes, l.DataAddress, l.DataBytes);
  HostViewSetTitle(title.c_str());
  RefreshCacheView(data, 1);
}

namespace {
// The trace buffer and the cache are the CR16C+ core's, read over SDI+: on another core they
// would show whatever the default access gives.
bool RefuseWithoutCr16OverSdi() {
  if ((ZvConfig.Cpu == kCpuCr16c || ZvConfig.Cpu == kCpuCr16cPlus) && ZvConfig.DebugModule == kModuleSdi)
    return RefuseTargetCommand(TargetUse::Reach);
  PrintNotAvailableOnThisPart();
  return true;
}
}  // namespace

ZV_COMPONENT(Cr16cTrace, kLayerViews) {
  AddCommandHandler("8t:cr16c", [](const ZvCommandArgs&) {
    if (!RefuseWithoutCr16OverSdi()) DisplayCr16cTraceBuffer();
  });
  AddCommandHandler("8a:cr16c", [](const ZvCommandArgs& Args) {
    if (RefuseWithoutCr16OverSdi()) return;
    const uint32_t address = Args.size() > 0 ? ArgAddress(Args[0]) : 0;
    DisplayCr16cCache(address, ArgNumber(Args, 1));
  });
}
