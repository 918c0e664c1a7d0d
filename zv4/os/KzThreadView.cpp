/*
 * Builds the rows of a thread list from the firmware's profile record: one per thread, then one
 * for interrupts and two for rates. LookupSymbols must run first, as it finds the record and the
 * member offsets that Refresh uses to decode raw bytes. Refresh checks the record, matches the
 * existing rows to its slots and has FillRow write the columns. When the record's Updated byte has
 * not moved, only the stack columns advance, so the rows carry the state of their stack scan from
 * one call to the next.
 */
#include "KzThreadView.h"

#include <algorithm>
#include <cstring>

#include "OsViewSupport.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvSymbolLookup.h"

namespace {
// The fill values expected in unused stack, for thread stacks and the interrupt stack. A lowest
// word that differs from its pattern counts as an overflow.
constexpr uint32_t kKzPattern = 0xAAAAAAAAu, kIntPattern = 0xEEEEEEEEu;

// A little-endian field of Width bytes at Offset of Bytes; 0 where it lies beyond them.
uint32_t Field(const std::vector<uint8_t>& Bytes, size_t Begin, size_t Length, uint32_t Offset, int Width) {
  // Length ends the record and Bytes.size() the bytes read. The first test keeps a field that
  // crosses the end of its slot from taking bytes of the next one.
  if (Offset + size_t(Width) > Length || Begin + Offset + Width > Bytes.size()) return 0;
  uint32_t v = 0;
  // The first byte is the lowest: 34 12 gives 0x1234.
  for (int i = 0; i < Width; ++i) v |= uint32_t(Bytes[Begin + Offset + i]) << (8 * i);
  return v;
}

// The bytes of the symbol that holds Address from Address on; 0 without a symbol.
uint32_t SymbolBytesFrom(uint32_t Address) {
  // For an address 256 bytes into a symbol of 1024 bytes the result is 768. A symbol without a
  // size of its own takes that of its type.
  uint32_t offset = 0;
  const SdbSymbol* s = FindSymbolAt(1, Address, &offset).Get<SdbSymbol>();
  if (!s) return 0;
  uint32_t size = s->Size;
  if (!size) {
    const int32_t t = SdbTypeSize(SdbSymbolTypes(s), s->Type);
    size = t > 0 ? uint32_t(t) : 0;
  }
  return size > offset ? size - offset : 0;
}
}  // namespace

void KzThreadView::LookupSymbols() {
  Rows.clear();
  // No byte value equals -1, so the next Refresh reads the slots whatever Updated holds.
  LastUpdated = -1;
  Record = {0, 0};
  SdbLocation at;
  if (GetSymbolAddress("VtKzProfileData", &at, kResolveSilent) == kAddrFound) Record = {at.Kind, at.Value};
  Off.TopOfStack = MemberOffset("pxCurrentTCB", "pxTopOfStack");
  Off.Stack = MemberOffset("pxCurrentTCB", "pxStack");
  Off.TaskName = MemberOffset("pxCurrentTCB", "pcTaskName");
  const char* r = "VtKzProfileData";
  Off.Version = MemberOffset(r, "Version");
  Off.SlotCount = MemberOffset(r, "SlotCount");
  Off.Updated = MemberOffset(r, "Updated");
  Off.IntCount = MemberOffset(r, "IntCount");
  Off.CtxCount = MemberOffset(r, "CtxCount");
  Off.IntStackLow = MemberOffset(r, "IntStackLow");
  Off.IntStackHigh = MemberOffset(r, "IntStackHigh");
  Off.Slots = MemberOffset(r, "Slots");
  // The slot's members, in the element type of the record's first array.
  SlotSize = 12;
  int found = 0;
  SdbSymbol* s = FindGlobalSymbol(&found, r);
  SdbType* slotArray = found == 2 ? FindArrayInType(s, s->Type, 0) : nullptr;
  if (slotArray && slotArray->W[2] > 0 && slotArray->W[1] / slotArray->W[2] > 0)
    SlotSize = uint32_t(slotArray->W[1] / slotArray->W[2]);
  auto slotMember = [&](const char* Name) {
    const SdbMember* m = slotArray ? SdbFindMember(SdbSymbolDatabase(s), slotArray->W[0], Name) : nullptr;
    // Without the array's type, or when the element lacks the member, the name is looked up from
    // the record itself.
    return m ? uint32_t(m->Offset) : MemberOffset(r, Name);
  };
  Off.Handle = slotMember("xHandle");
  Off.State = slotMember("eCurrentState");
  Off.StackLow = slotMember("StackLow");
  Off.StackHigh = slotMember("StackHigh");
  Off.ThreadTicks = slotMember("ThreadTicks");
  Off.IntTicks = slotMember("IntTicks");
  StateNames.clear();
  LoadEnumNames(&StateNames, r);
}

void KzThreadView::Clear(const std::string& Why) { SetMessageRow(Rows, Why); }

void KzThreadView::Refresh(bool Full) {
  // The marks describe one refresh only, so they are dropped before any early return.
  for (KzThreadRow& r : Rows) std::fill(std::begin(r.Written), std::end(r.Written), false);
  if (!Record.Space) return Clear("");
  const bool xtensa = ZvConfig.Cpu == kCpuXtensa;
  if (!xtensa && !IsPlausibleTargetAddress(Record.Address)) return Clear("");
  uint32_t p = 0;
  if (!OsReadValue(Record.Space, Record.Address, 4, &p))
    return Clear(FormatText("Profile record pointer at %08X could not be read", Record.Address));
  if (!p) return Clear("");
  if (!IsPlausibleTargetAddress(p)) return Clear(FormatText("Profile record at %08X is not plausible", p));
  // The head is everything in front of the slots, capped at 128 bytes; Field returns 0 for a
  // member beyond the cap.
  const uint32_t headLength = std::min<uint32_t>(Off.Slots, 128);
  const OsRecord headRecord(Record.Space, p, headLength);
  if (!headRecord.Whole()) return Clear(FormatText("Profile record at %08X could not be read", p));
  const std::vector<uint8_t>& head = headRecord.Data();
  auto headField = [&](uint32_t Offset, int Width) { return Field(head, 0, headLength, Offset, Width); };
  if (headField(Off.Version, 1) != 1) return Clear(FormatText("Profile record version %u is not 1", headField(Off.Version, 1)));
  const uint32_t count8 = headField(Off.SlotCount, 1), updated = headField(Off.Updated, 1);
  const uint32_t intCount = headField(Off.IntCount, 4), ctxCount = headField(Off.CtxCount, 4);
  const uint32_t intLow = headField(Off.IntStackLow, 4), intHigh = headField(Off.IntStackHigh, 4);
  // Removing the message leaves Rows empty, which forces the slots to be read below even when
  // Updated is the same as before.
  if (!Rows.empty() && Rows.front().Kind == kThreadRowMessage) Rows.clear();

  const bool readSlots = int(updated) != LastUpdated || Full || Rows.empty();
  LastUpdated = int(updated);
  if (!readSlots) {
    // Without a slot FillRow keeps name, state and load, and only moves the stack scan on. The
    // rate rows are left as they are.
    for (KzThreadRow& row : Rows)
      if (row.Kind <= kThreadRowInts) FillRow(row, false, 0, nullptr);
    return;
  }
  // At most 512 bytes are read, and only whole slots count: 30 slots of 24 bytes would be 720
  // bytes, so the first 21 are shown.
  const uint32_t length = std::min<uint32_t>(count8 * SlotSize, 512), count = length / SlotSize;
  const OsRecord slotRecord(Record.Space, p + Off.Slots, length);
  if (!slotRecord.Whole()) return Clear(FormatText("Profile record at %08X could not be read", p));
  const std::vector<uint8_t>& bytes = slotRecord.Data();
  std::vector<Slot> slotList(count);
  uint32_t total = 0, totalInt = 0;
  for (uint32_t i = 0; i < count; ++i) {
    auto slotField = [&](uint32_t Offset, int Width) { return Field(bytes, i * SlotSize, SlotSize, Offset, Width); };
    Slot& s = slotList[i];
    s.Handle = slotField(Off.Handle, 4);
    s.State = uint8_t(slotField(Off.State, 1));
    s.StackLow = slotField(Off.StackLow, 4);
    s.StackHigh = slotField(Off.StackHigh, 4);
    const uint32_t ticks = slotField(Off.ThreadTicks, 4), ints = slotField(Off.IntTicks, 4);
    // A thread's ticks include the interrupts that ran during it, so they are taken out here and
    // collected for the interrupt row. Ticks of 700 and 300 with 100 and 50 for interrupts give
    // loads of 60%, 25% and 15%, which add up to 100%.
    s.Ticks = ticks - ints;
    total += ticks;
    totalInt += ints;
  }
  // Rows follow the slots in order; a row that no longer belongs to its slot (a thread was
  // created or deleted) is built anew.
  size_t i = 0;
  for (; i < slotList.size(); ++i) {
    bool full = Full;
    // The handle ties a row to its thread. Keeping the row when it matches also keeps its scan
    // position and its last values, which the change marks are compared with.
    if (i >= Rows.size() || Rows[i].Kind != kThreadRowTask || Rows[i].Handle != slotList[i].Handle ||
        Rows[i].Space != 1) {
      KzThreadRow fresh;
      fresh.Space = 1;
      fresh.Handle = slotList[i].Handle;
      // A task row in this place is overwritten; anything else is a summary row, or the end, and
      // the new row goes in front of it.
      if (i < Rows.size() && Rows[i].Kind == kThreadRowTask)
        Rows[i] = fresh;
      else
        Rows.insert(Rows.begin() + long(i), fresh);
      full = true;
    }
    FillRow(Rows[i], full, total, &slotList[i]);
  }
  while (i < Rows.size() && Rows[i].Kind == kThreadRowTask) Rows.erase(Rows.begin() + long(i));
  // The three summary rows follow the last thread: with 5 slots they are rows 5, 6 and 7. Resizing
  // also creates them on the first pass.
  Rows.resize(i + 3);
  const int kinds[3] = {kThreadRowInts, kThreadRowIntRate, kThreadRowCtxRate};
  bool rowsFull[3];
  for (int k = 0; k < 3; ++k) {
    KzThreadRow& row = Rows[i + size_t(k)];
    // A row that is new, or whose second column is still empty, is written in full so that it gets
    // its fixed texts.
    rowsFull[k] = Full || row.Kind != kinds[k] || row.Text[1].empty();
    if (row.Kind != kinds[k]) {
      row = KzThreadRow();
      row.Kind = kinds[k];
    }
  }
  // The interrupt row goes through FillRow like a thread, with its stack bounds from the head and
  // the summed interrupt ticks as its load.
  Slot ints;
  ints.StackLow = intLow;
  ints.StackHigh = intHigh;
  ints.Ticks = totalInt;
  FillRow(Rows[i], rowsFull[0], total, &ints);
  FillRateRow(Rows[i + 1], intCount, &LastIntCount, rowsFull[1]);
  FillRateRow(Rows[i + 2], ctxCount, &LastCtxCount, rowsFull[2]);
}

// S is null when only the stack is to be refreshed. Returns false when the task record of a thread
// row cannot be used; the row then says why.
bool KzThreadView::FillRow(KzThreadRow& Row, bool Full, uint32_t TotalTicks, const Slot* S) {
  const bool thread = Row.Kind == kThreadRowTask;
  // The interrupt row starts from the bounds it kept, which a slot replaces below; a thread row
  // reads both from its task record each time.
  uint32_t base = Row.Scan.Base, top = Row.StackTop;
  if (thread) {
    const bool plausible = IsPlausibleTargetAddress(Row.Handle);
    const bool read = plausible && OsReadValue(1, uint64_t(Row.Handle) + Off.Stack, 4, &base) &&
                      OsReadValue(1, uint64_t(Row.Handle) + Off.TopOfStack, 4, &top);
    if (!plausible || !read || !IsPlausibleTargetAddress(base) || !IsPlausibleTargetAddress(top)) {
      Row.Set(0, OsLocationText(Row.Space, Row.Handle), true);
      Row.Set(1, plausible && !read ? kOsUnread : "?", true);
      for (int c = 2; c < 5; ++c) Row.Set(c, "", false);
      // An address that is not plausible is told apart from one that could not be read.
      Row.Set(5, plausible && !read ? "Task record could not be read" : "Invalid task record", true);
      Row.Scan = StackScan();
      return false;
    }
  }
  bool stateMark = false, loadMark = false;
  if (S) {
    if (thread) {
      // The name is cut at the first zero byte, or after 7 characters when there is none.
      const OsRecord name(1, Row.Handle + Off.TaskName, 7);
      const std::vector<uint8_t>& b = name.Data();
      Row.Name = name.Whole() ? std::string(b.begin(), std::find(b.begin(), b.end(), uint8_t(0))) : kOsUnread;
    } else {
      Row.Name = "INTS";
      base = S->StackLow;
      top = S->StackHigh;
    }
    // Compared before the new state is stored, otherwise no change would ever be marked.
    stateMark = S->State != Row.State;
    Row.State = S->State;
    Row.Ticks = S->Ticks;
  }
  if (Full) {
    Row.Set(0, thread ? OsLocationText(Row.Space, Row.Handle) : "", false);
    Row.Set(1, Row.Name, false);
    Row.Scan = StackScan();
    Row.Scan.Base = Row.Scan.Pos = base;
    if (thread) {
      // Without a symbol for the stack SymbolBytesFrom gives 0, and the span from base to the
      // current top is used instead: 0x20001000 to 0x20001300 makes 768 bytes.
      Row.Scan.Size = std::max(SymbolBytesFrom(base), top - base);
      Row.Scan.Pattern = kKzPattern;
    } else {
      Row.Scan.Size = top - base;
      Row.Scan.Pattern = kIntPattern;
    }
    // A full write shows the state for the first time or anew, which is not a change to mark.
    stateMark = false;
  }
  Row.StackTop = top;
  if (thread && (stateMark || Full)) {
    auto name = StateNames.find(Row.State);
    Row.Set(5, name != StateNames.end() ? name->second : FormatText("State 0x%X", Row.State), stateMark);
  } else if (!thread && Full) {
    Row.Set(5, "", false);  // the state column belongs to the thread rows
  }
  // The stack: the scan moves one word per refresh.
  uint32_t lowest = 0;
  const bool baseRead = OsReadValue(1, Row.Scan.Base, 4, &lowest);
  // A word that could not be read is no sign of overflow; it sets Unread below instead.
  const bool overflow = baseRead && lowest != Row.Scan.Pattern;
  const uint32_t before = Row.Scan.Pos;
  // The saved stack pointer moves as the thread runs, so the end of the scan is renewed before
  // each step.
  Row.Scan.End = top;
  StepStackScan(Row.Scan, 0, false, true);
  Row.Scan.Unread = Row.Scan.Unread || !baseRead;
  StackColumns(Row, Row.Scan, overflow, Row.Scan.Pos != before && Row.Scan.State >= 2, Full);
  if (S) {
    // Dividing by 100.0 keeps the fraction: 250 of 1000 ticks is 250 / 10 = 25%. A total of 0
    // gives a load of 0 and shows as "-".
    const double load = TotalTicks ? Row.Ticks / (TotalTicks / 100.0) : 0.0;
    loadMark = load != Row.Load && !Full;
    Row.Load = load;
    if (loadMark || Full) Row.Set(2, TotalTicks ? FormatText("%.2f%%", load) : "-", loadMark);
  }
  return true;
}

void KzThreadView::Select(const KzThreadRow& Row) const {
  if (Row.Kind == kThreadRowTask)
    SelectThread(Row.Space, Row.Handle, 0);
  else
    SelectThread(0, 0, 0);
}

void KzThreadView::SelectCurrent() const {
  SdbLocation at;
  // Without the symbol, or when the pointer cannot be read, SelectThread is not called.
  if (GetSymbolAddress("pxCurrentTCB", &at, kResolveSilent) != kAddrFound) return;
  uint32_t current = 0;
  if (OsReadValue(at.Kind, at.Value, 4, &current)) SelectThread(1, current, 0);
}
