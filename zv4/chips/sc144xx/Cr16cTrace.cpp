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
}  // namespace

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

// The register of a program symbol, read with its verdict: no symbol of that name, or a word
// that could not be read (*Value untouched then), is no value.
enum class SymbolRegister { Read, NoSymbol, Unread };
SymbolRegister ReadSymbolRegister(const char* Name, uint16_t* Value, int32_t* Space = nullptr) {
  SdbLocation at(0, 0);
  if (GetSymbolAddress(Name, &at, 0) != kAddrFound) return SymbolRegister::NoSymbol;
  uint8_t b[2] = {};
  if (!ReadTargetMemoryChecked(at.Kind, at.Value, b, 2)) return SymbolRegister::Unread;
  *Value = ZvConfig.Endian == 1 ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[0] | b[1] << 8);
  if (Space) *Space = at.Kind;
  return SymbolRegister::Read;
}

// A trace that could not be read whole is neither shown nor kept.
constexpr const char* kTraceUnread = "Error: the trace could not be read from the target.\n";

class TraceRecordItem : public QTreeWidgetItem {
 public:
  explicit TraceRecordItem(const Cr16cTraceRow& Row) : QTreeWidgetItem(1000), IsPc(Row.IsPc), Address(Row.PcAddress), Count(Row.Count) {
    setText(0, QString::asprintf("%4u", Row.Index));
    setText(1, QString::asprintf("%08X", Row.Record));
    if (Row.HasExtension) setText(2, QString::asprintf("%08X", Row.Extension));
    setText(3, QString::fromStdString(Row.TypeColumn.empty() ? Row.Type : Row.TypeColumn));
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
  // A trace register or record that could not be read: the tree shows nothing read now, and
  // "CR16C_trace.txt" is not written.
  auto Unread = [V] {
    ZvPrint("%s", kTraceUnread);
    V->Form->Clear();
  };
  // 0 (no cache) when the program has none.
  if (ReadSymbolRegister("CACHE_CTRL_REG", &r.Cache) == SymbolRegister::Unread) return Unread();
  // The trace registers are found through the program's symbols: when one is missing (another
  // program loaded since the view opened) the records cannot be read in order, so the view and
  // the file stay as they are.
  const struct {
    const char* Name;
    uint16_t* Value;
  } traceRegs[] = {{"TRACE_CTRL_REG", &r.Control},  {"TRACE_STATUS_REG", &r.Status}, {"TRACE_START0_REG", &r.Start0},
                   {"TRACE_LEN0_REG", &r.Len0},     {"TRACE_START1_REG", &r.Start1}, {"TRACE_LEN1_REG", &r.Len1}};
  for (const auto& reg : traceRegs) {
    const SymbolRegister read = ReadSymbolRegister(reg.Name, reg.Value);
    if (read == SymbolRegister::NoSymbol) {
      ZvPrint("Symbol \"%s\" not found.\n", reg.Name);
      return;
    }
    if (read == SymbolRegister::Unread) return Unread();
  }
  const uint32_t bytes = V->TraceBytes;
  const uint32_t base = 0xA000 - Cr16cCacheAdminBytes(r.Cache) - bytes;
  std::vector<uint8_t> raw(bytes, 0xEE);
  if (!ReadTargetMemoryChecked(int32_t(CodeSpace), base, raw.data(), bytes)) return Unread();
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
  uint8_t Unread[2048], KeptUnread[2048];  // 1 for each byte of Admin, Kept not read
};

// The administration records with a mark for each byte that could not be read.
void ReadCacheAdmin(CacheView* V) {
  const Cr16cCacheLayout& l = V->Layout;
  TargetReader reader;
  TargetRange range;
  std::string error;
  if (CheckTargetRange(l.Space, l.AdminAddress, l.AdminBytes, RangeRules{}, &range, &error))
    (void)reader.Read(range, V->Admin, V->Unread);  // Unread marks each byte, shown as not read
  else
    reader.MarkUnread(V->Admin, V->Unread, l.AdminBytes);
}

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
  // A record that could not be read is shown as not read, never as a value, and tells no
  // change; no mismatch is told from a line that could not be read.
  ReadCacheAdmin(v);
  const uint32_t records = l.AdminBytes / 2;
  if (full) {
    std::memset(v->Changed, 0, sizeof v->Changed);
    std::memcpy(v->Kept, v->Admin, l.AdminBytes);
    std::memcpy(v->KeptUnread, v->Unread, l.AdminBytes);
  }
  const bool stopped = !(CpuHooks.CpuIsRunning ? CpuHooks.CpuIsRunning() : CpuHooks.CpuRunning);
  for (uint32_t i = 0; i < records; ++i) {
    if (v->Unread[2 * i] || v->Unread[2 * i + 1]) {
      HostViewPrint(Cr16cCacheUnreadLine(l, i).c_str());
      HostViewNewLine();
      continue;
    }
    const uint16_t value = uint16_t(v->Admin[2 * i] | v->Admin[2 * i + 1] << 8);
    if (!full && !v->KeptUnread[2 * i] && !v->KeptUnread[2 * i + 1] && std::memcmp(&v->Admin[2 * i], &v->Kept[2 * i], 2) != 0)
      v->Changed[i] = 1;
    if (full && stopped && (value & 0x4000)) {
      uint8_t flash[16], cache[16];
      const uint32_t tag = Cr16cCacheTag(i, value), line = l.DataAddress + 16 * i;
      if (ReadTargetMemoryChecked(l.Space, tag, flash, 16) && ReadTargetMemoryChecked(l.Space, line, cache, 16) &&
          std::memcmp(flash, cache, 16) != 0) {
        v->Changed[i] = 1;
        ZvPrintHtml("<font color=red>WARNING</font>: Flash/cache mismatch: %5X %s<br>\n", line,
                    ZvHtmlEscape(LocationText(tag)).c_str());
      }
    }
    HostViewPrint(Cr16cCacheLine(l, i, value, v->Changed[i], SymbolText, LocationText).c_str());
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
  switch (ReadSymbolRegister("TRACE_CTRL_REG", &control)) {
    case SymbolRegister::NoSymbol: ZvPrint("Symbol \"TRACE_CTRL_REG\" not found.\n"); return;
    case SymbolRegister::Unread: ZvPrint("%s", kTraceUnread); return;  // its size not known: no view
    case SymbolRegister::Read: break;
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
  switch (ReadSymbolRegister("CACHE_CTRL_REG", &control, &space)) {
    case SymbolRegister::NoSymbol: ZvPrint("Symbol \"CACHE_CTRL_REG\" not found.\n"); return;
    case SymbolRegister::Unread: ZvPrint("Error: CACHE_CTRL_REG could not be read from the target.\n"); return;
    case SymbolRegister::Read: break;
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
