/*
 * Builds the rows of a table on the target's run state: one status row, then up to five heaps and
 * up to ten groups found by following linked lists in target memory. LookupSymbols must run first,
 * as it finds the addresses and member offsets that the reads use. Refresh then walks the lists,
 * gets a row for each entry from RowAt and has a Fill method read the values. Those go through
 * Take, which marks what changed, and Put, which writes the cells that need new text. Marks last
 * until a full refresh, while the Written flags cover a single refresh.
 */
#include "CoreView.h"

#include <cstdio>
#include <ctime>

#include "OsViewSupport.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvHelpers.h"

namespace {
// Values of the rows.
enum : int { kLevel = 0, kReason = 1, kError = 2, kSeconds = 3, kLoad = 4 };          // status
// Each number is at once the index into a row's Values and the bit in its Marks and Unread masks,
// so FillHeap's array and the count it passes to Take must match this list.
enum : int { kHeapSize = 0, kHeapCurrent = 1, kHeapPeak = 2, kHeapOps = 3 };           // heap
enum : int { kGroupId = 0, kGroupMails = 1, kGroupCurrent = 2, kGroupPeak = 3, kGroupPool = 4 };  // group
// Lies above the bits of the status values, 0 to 4, so Take does not touch it; FillStatus sets it
// itself.
constexpr uint32_t kPeakMark = 1u << 6;

// The run level is the index, so the order is part of the meaning: level 10 is VKL_MAIN and level
// 23 is VKL_RUNNING. An entry added in the middle would rename the levels after it.
const char* const kRunLevels[] = {
    "VKL_ENTRYPOINT", "VKL_HOOK_COLDSTART", "VKL_WARMSTART", "VKL_HOOK_WARMSTART", "VKL_CPU_CONFIG",
    "VKL_FILL_STACKS", "VKL_SEG_ZERO_INIT", "VKL_SEG_COPY_INIT", "VKL_FIXUP", "VKL_CONSTRUCT_OBJECTS",
    "VKL_MAIN", "VKL_CRASH_DUMP", "VKL_VT_EXIT", "VKL_DESTRUCT_OBJECTS", "VKL_HOOK_DEAD", "VKL_INIT_LOCKS",
    "VKL_INIT_ERROR", "VKL_CHECK", "VKL_INIT_HEAP", "VKL_HOOK_PREINIT", "VKL_INIT_WEX", "VKL_INIT_DAX",
    "VKL_HOOK_READY", "VKL_RUNNING", "VKL_SHUTDOWN", "VKL_CLEANUP_DAX", "VKL_CLEANUP_WEX", "VKL_CLEANUP_HEAP",
    "VKL_CLEANUP_ERROR", "VKL_CLEANUP_LOCKS", "VKL_HOOK_EXIT"};

const char* const kReasons[] = {"VTR_NONE",        "VTR_ERROR",       "VTR_USER_REQUESTED", "VTR_EXT_CMD", "VTR_LOW_BATTERY",
                                "VTR_USB_SUSPEND", "VTR_LOR_DONE", "VTR_LINK_LOST",      "VTR_SIGNAL"};

// A run of consecutive ids: the id of a name is First plus its place in Names. In the group that
// starts at 80, BAD_HEADER is at place 2 and so names id 82, VTE_HEAP_BAD_HEADER.
struct ErrorGroup {
  uint32_t First;
  const char* Prefix;
  std::vector<const char*> Names;
};
const std::vector<ErrorGroup>& ErrorGroups() {
  static const std::vector<ErrorGroup> groups = {
      {0, "VTE_", {"NONE", "BAD_TARGET_FAMILY", "BAD_TOOL_ID", "BAD_RTOS_ID", "BAD_ALIGN_SIZE", "ASSERT",
                   "UNALIGNED_ADDRESS", "DUMMY_ISR", "INTERRUPTS_KILLED", "INTERRUPTS_HANG", "CALL_FROM_ISR",
                   "BAD_CONFIG", "LICENSE_VIOLATION", "TIMEOUT", "STACK_OVERFLOW"}},
      {16, "VTE_EXCEPTION_", {"RES_00", "NMI_01", "RES_02", "RES_03", "RES_04", "SVC_05", "DVZ_06", "FLG_07",
                              "BPT_08", "TRC_09", "UND_10", "RES_11", "IAD_12", "RES_13", "DBG_14", "ISE_15"}},
      {32, "VTE_CM_", {"STACK_00", "RESET_01", "NMI_02", "HARDFAULT_03", "MMU_04", "BUSFAULT_05", "USAGEFAULT_06",
                       "SECUREFAULT_07", "RES_08", "RES_09", "RES_10", "SVC_11", "DEBUGMON_12", "RES_13",
                       "PENDSV_14"}},
      {64, "VTE_WEX_", {"BAD_MAILQUEUE", "MAIL_QUEUE_FULL", "MAIL_TOO_SMALL", "MAIL_TOO_LARGE", "TAIL_OVERWRITE",
                        "MAIL_DELIVER_MISMATCH", "MAIL_COUNT_MISMATCH", "QUEUE_SIZE_MISMATCH",
                        "QUEUE_STALL_TIMEOUT", "TASK_MAP_NEEDED", "MAIL_WAS_MODIFIED", "TOO_MANY_GROUPS"}},
      {80, "VTE_HEAP_", {"BAD_ADDRESS", "BAD_SIZE", "BAD_HEADER", "FREE_0", "NOT_ALLOCATED", "TAIL_OVERWRITE",
                         "EMPTY_OVERWRITE", "BLOCK_COUNT_MISMATCH", "SIZE_MISMATCH", "FULL"}},
      {112, "VTE_", {"RTOS_TOO_SMALL_STACK", "RTOS_STACK_ERROR", "RTOS_STACK_OVERFLOW"}},
      {128, "VTE_", {"PROJECT_0", "PROJECT_1", "PROJECT_2", "PROJECT_3", "PROJECT_4", "PROJECT_5", "PROJECT_6",
                     "PROJECT_7", "PROJECT_8", "PROJECT_9"}},
      {144, "VTE_MIPS_", {"INT", "MOD", "TLBL", "TLBS", "ADEL", "ADES", "IBE", "DBE", "SYS", "BP", "RI",
                          "CPU", "OV", "TR", "MSAFPE", "FPE", "IMPL16", "IMPL17", "C2E", "TLBRI", "TLBXI",
                          "MSADIS", "MDMX", "WATCH", "MCHECK", "THREAD", "DSPDIS", "GE", "RES28", "RES29",
                          "CACHEERR", "RES31"}},
  };
  return groups;
}

// A symbol that does not resolve gives Space 0, which the callers test before they read.
CpuLocation Lookup(const char* Name) {
  SdbLocation at;
  if (GetSymbolAddress(Name, &at, kResolveSilent) != kAddrFound) return {0, 0};
  return {at.Kind, at.Value};
}

// The offset of Inner inside the member Outer of a symbol's struct, found in Outer's own
// type: a struct that points to its own kind (Next) would use up the nested search of
// MemberOffset before it reached Outer's members.
uint32_t NestedOffset(const char* Symbol, const char* Outer, const char* Inner) {
  int found = 0;
  SdbSymbol* s = FindGlobalSymbol(&found, Symbol);
  SdbDatabase* db = found == 2 ? SdbSymbolDatabase(s) : nullptr;
  SdbMember* outer = db ? SdbFindMember(db, s->Type, Outer) : nullptr;
  SdbMember* inner = outer ? SdbFindMember(db, outer->Type, Inner) : nullptr;
  // Without a usable symbol, outer member or inner member, the search falls back to looking for
  // Inner from the symbol itself.
  return inner ? uint32_t(inner->Offset) : MemberOffset(Symbol, Inner);
}

// Cuts the text at 63 characters. A format that uses one number may leave B out, as surplus
// arguments are ignored; the formats must take unsigned values only.
std::string Printf(const char* Format, uint32_t A, uint32_t B = 0) {
  char text[64];
  std::snprintf(text, sizeof text, Format, A, B);
  return text;
}

// Stores the new values, marking those that changed (not on a row's first fill); a value
// that could not be read (its bit in Unread) is 0 and changed when it was read before.
void Take(CoreRow& Row, const uint32_t* New, uint32_t Unread, int Count) {
  for (int i = 0; i < Count; ++i) {
    const uint32_t bit = 1u << i;
    // The read state is compared along with the value because an unread value is stored as 0: a
    // counter that was really 0 and then fails to read would otherwise look unchanged. Marks are
    // only added here, so a value that changes back stays marked.
    if (Row.Filled && (New[i] != Row.Values[i] || (Unread & bit) != (Row.Unread & bit))) Row.Marks |= bit;
    Row.Values[i] = New[i];
  }
  Row.Unread = Unread;
  Row.Filled = true;
}

bool Unread(const CoreRow& Row, int Value) { return Row.Unread & (1u << Value); }

bool Marked(const CoreRow& Row, int Value) { return Row.Marks & (1u << Value); }

void Put(CoreRow& Row, int Column, std::string Text, bool Red) {
  // Written tells which cells got text in this refresh; Refresh lowers the flags at its start.
  Row.Text[Column] = std::move(Text);
  Row.Red[Column] = Red;
  Row.Written[Column] = true;
}

// The value of Width bytes at Offset from At into New[Value]; 0 and its bit in *Unread when
// it could not be read.
void Read(const CpuLocation& At, uint32_t Offset, uint32_t Width, uint32_t* New, int Value, uint32_t* Unread) {
  // Set before the read so that a failure leaves 0 and not an older number.
  New[Value] = 0;
  if (!OsReadValue(At.Space, uint64_t(At.Address) + Offset, Width, &New[Value])) *Unread |= 1u << Value;
}
}  // namespace

const char* BuiltInRunLevelName(uint32_t Level) {
  return Level < sizeof kRunLevels / sizeof *kRunLevels ? kRunLevels[Level] : nullptr;
}

const char* BuiltInShutDownReasonName(uint32_t Reason) {
  // This reason stands apart from the unbroken run in the table, which ends at 8.
  if (Reason == 128) return "VTR_CUSTOM";
  return Reason < sizeof kReasons / sizeof *kReasons ? kReasons[Reason] : nullptr;
}

const char* BuiltInErrorIdName(uint32_t Id) {
  static std::vector<std::string> names;
  if (names.empty()) {
    // Covers ids 0 to 175, as the last group starts at 144 and has 32 names. A group reaching
    // further needs a larger size here, or the loop would write past the end. Ids between groups,
    // such as 15, stay empty and give null. The list is built once and then left alone, so the
    // returned pointers stay valid.
    names.resize(176);
    for (const ErrorGroup& g : ErrorGroups())
      for (size_t i = 0; i < g.Names.size(); ++i) names[g.First + i] = std::string(g.Prefix) + g.Names[i];
  }
  return Id < names.size() && !names[Id].empty() ? names[Id].c_str() : nullptr;
}

std::string CoreTimeText(uint32_t Seconds) {
  const time_t t = time_t(Seconds);
  struct tm u {};
  // The counter is taken as calendar time without a zone. The S key of the clock view stores local
  // time in it, so localtime_r would add the zone a second time. A count of 86400 gives "19700102
  // 00:00:00".
  gmtime_r(&t, &u);
  char text[40];
  std::snprintf(text, sizeof text, "%04u%02u%02u %02u:%02u:%02u", unsigned(u.tm_year + 1900), unsigned(u.tm_mon + 1),
                unsigned(u.tm_mday), unsigned(u.tm_hour), unsigned(u.tm_min), unsigned(u.tm_sec));
  return text;
}

void CoreView::LookupSymbols() {
  // Old rows hold values read through the previous symbols; dropping them makes the next refresh
  // create and fill them anew, with no change marks.
  Rows.clear();
  RunLevel = Lookup("VtRunLevel");
  ShutDownReason = Lookup("VtShutDownReason");
  ErrorId = Lookup("VtErrorId");
  SecondCount = Lookup("VtSecondCount");
  HeapOff = {};
  const char* heap = "VcStdHeap";
  Heap = Lookup(heap);
  // The name is switched along with the location, since the member offsets below are looked up by
  // it.
  if (!Heap.Space) {
    heap = "VcBgetHeap";
    Heap = Lookup(heap);
  }
  if (Heap.Space) {
    HeapOff.Next = MemberOffset(heap, "Next");
    HeapOff.Stats = MemberOffset(heap, "Stats");
    HeapOff.Current = HeapOff.Stats + NestedOffset(heap, "Stats", "CurrentBytes");
    HeapOff.Peak = HeapOff.Stats + NestedOffset(heap, "Stats", "PeakBytes");
    // The width comes from the distance between the two counters: offsets 12 and 14 mean 2-byte
    // counters, while 12 and 16, or another distance, mean 4 bytes.
    HeapOff.Width = HeapOff.Peak - HeapOff.Current == 2 ? 2 : 4;
    HeapOff.Operations = MemberOffset(heap, "Operations");
  }
  GroupOff = {};
  Groups = Lookup("WexGroups");
  if (Groups.Space) {
    GroupOff.Next = MemberOffset("WexGroups", "Next");
    GroupOff.GroupId = MemberOffset("WexGroups", "GroupId");
    GroupOff.TotalMails = MemberOffset("WexGroups", "TotalMails");
    GroupOff.Stats = MemberOffset("WexGroups", "Stats");
    GroupOff.Current = GroupOff.Stats + NestedOffset("WexGroups", "Stats", "CurrentQueueSize");
    GroupOff.Peak = GroupOff.Stats + NestedOffset("WexGroups", "Stats", "PeakQueueSize");
    GroupOff.End = MemberOffset("WexGroups", "End");
    GroupOff.Mails = MemberOffset("WexGroups", "Mails");
  }
  HeapText.clear();
  // Announces the emptied text as new. The flag lasts until the next Refresh, which lowers it
  // first.
  HeapTextSet = true;
}

// Returns the row at Index if it has the wanted kind; otherwise a new row takes its place. This is
// how a group row replaces a heap row when the heap chain gets shorter. Index may be at most
// Rows.size(), where the row is appended. The reference holds only until Rows next grows or
// shrinks, so it must not be kept across another call.
CoreRow& CoreView::RowAt(size_t Index, CoreRowKind Kind, bool* Created) {
  *Created = false;
  if (Index < Rows.size() && Rows[Index].Kind == Kind) return Rows[Index];
  if (Index < Rows.size()) Rows.erase(Rows.begin() + long(Index));
  CoreRow row;
  row.Kind = Kind;
  Rows.insert(Rows.begin() + long(Index), row);
  *Created = true;
  return Rows[Index];
}

extern uint8_t TargetCpuLoad;

bool CoreView::FillStatus(CoreRow& Row, bool Full) {
  // A variable the program lacks stays 0 without an unread bit, so a missing reason or error adds
  // nothing to the text.
  uint32_t v[5] = {}, unread = 0;
  if (RunLevel.Space) Read(RunLevel, 0, 1, v, kLevel, &unread);
  if (ShutDownReason.Space) Read(ShutDownReason, 0, 1, v, kReason, &unread);
  if (ErrorId.Space) Read(ErrorId, 0, 2, v, kError, &unread);
  if (SecondCount.Space) Read(SecondCount, 0, 4, v, kSeconds, &unread);
  v[kLoad] = TargetCpuLoad;
  // A load of no value (above 100) leaves the load columns and their value alone.
  if (v[kLoad] > 100) v[kLoad] = Row.Values[kLoad];
  // Has to come before the Marked tests, which decide what is written. As marks persist, a cell
  // that changed once is written again on each refresh until a full one.
  Take(Row, v, unread, 5);
  if (Full || Marked(Row, kLevel)) {
    const char* name = BuiltInRunLevelName(v[kLevel]);
    Put(Row, 0, Unread(Row, kLevel) ? kOsUnread : name ? name : Printf("VtRunLevel 0x%X", v[kLevel]), Marked(Row, kLevel));
  }
  if (TargetCpuLoad <= 100) {
    const uint32_t load = TargetCpuLoad;
    if (load > Row.Peak) {
      // A rise after the reset of a full refresh is no change.
      if (!Full) Row.Marks |= kPeakMark;
      Row.Peak = load;
    }
    if (Full || Marked(Row, kLoad)) Put(Row, 1, Printf("%2u%%", load), Marked(Row, kLoad));
    if (Full || (Row.Marks & kPeakMark)) Put(Row, 2, Printf("%2u%%", Row.Peak), Row.Marks & kPeakMark);
  }
  if (Full || Marked(Row, kReason) || Marked(Row, kError) || Marked(Row, kSeconds)) {
    std::string text = OsShown(!Unread(Row, kSeconds), CoreTimeText(v[kSeconds])) + " ";
    // The last part present decides the colour. With an error id set, only a change of that id
    // turns the cell red, and the seconds counting on does not; with neither reason nor error, a
    // change of the seconds does.
    bool red = Marked(Row, kSeconds);
    if (Unread(Row, kReason) || Unread(Row, kError)) {
      text += std::string(kOsUnread) + " ";
      red = Marked(Row, kReason) || Marked(Row, kError);
    }
    if (v[kReason]) {
      const char* name = BuiltInShutDownReasonName(v[kReason]);
      text += name ? std::string(name) + " " : Printf("VtShutDownReason 0x%X", v[kReason]);
      red = Marked(Row, kReason);
    }
    if (v[kError]) {
      const char* name = BuiltInErrorIdName(v[kError]);
      text += name ? std::string(name) + " " : Printf("VtErrorId 0x%X", v[kError]);
      red = Marked(Row, kError);
    }
    Put(Row, 3, text, red);
  }
  return true;
}

bool CoreView::FillHeap(CoreRow& Row, uint32_t H, bool Full) {
  const CpuLocation at{Heap.Space, H};
  uint32_t v[4] = {}, unread = 0;
  // A heap whose size could not be read is no heap row (as one of no plausible size).
  Read(at, 0, 4, v, kHeapSize, &unread);
  // The limit is 16 MiB. It also ends the walk when a stray link leads to memory that is no heap,
  // because Refresh stops at the first row refused.
  if (unread || v[kHeapSize] > 0x1000000) return false;
  Read(at, HeapOff.Current, HeapOff.Width, v, kHeapCurrent, &unread);
  Read(at, HeapOff.Peak, HeapOff.Width, v, kHeapPeak, &unread);
  // An offset of 0 is taken as no such member: the count then stays 0, and the text below leaves
  // the operations out.
  if (HeapOff.Operations) Read(at, HeapOff.Operations, 2, v, kHeapOps, &unread);
  Take(Row, v, unread, 4);
  if (Full || Marked(Row, kHeapCurrent) || Marked(Row, kHeapOps)) {
    const bool red = Marked(Row, kHeapCurrent) || Marked(Row, kHeapOps);
    const bool current = !Unread(Row, kHeapCurrent);
    char text[64];
    std::snprintf(text, sizeof text, "%2u%% (%X)", unsigned(Percent(v[kHeapCurrent], v[kHeapSize])), v[kHeapCurrent]);
    Put(Row, 1, OsShown(current, text), red);
    const std::string bytes = OsShown(current, Printf("%u", v[kHeapCurrent])) + " bytes";
    Put(Row, 3, HeapOff.Operations ? bytes + ", " + OsShown(!Unread(Row, kHeapOps), Printf("%u", v[kHeapOps])) + " operations" : bytes,
        red);
    // One text serves all heaps, so the last heap written in a refresh sets it. It is left empty
    // for an unread count or one above 0xFFFFFF.
    HeapText = !current || v[kHeapCurrent] > 0xFFFFFF ? std::string() : Printf("%u bytes", v[kHeapCurrent]);
    HeapTextSet = true;
  }
  if (Full || Marked(Row, kHeapPeak)) {
    char text[64];
    std::snprintf(text, sizeof text, "%2u%% (%X)", unsigned(Percent(v[kHeapPeak], v[kHeapSize])), v[kHeapPeak]);
    Put(Row, 2, OsShown(!Unread(Row, kHeapPeak), text), Marked(Row, kHeapPeak));
  }
  if (Full) Put(Row, 0, "Heap", false);
  return true;
}

bool CoreView::FillGroup(CoreRow& Row, uint32_t G, bool Full) {
  const CpuLocation at{Groups.Space, G};
  uint32_t v[5] = {}, unread = 0;
  // A group whose id could not be read is no group row (as one of no plausible id).
  Read(at, GroupOff.GroupId, 1, v, kGroupId, &unread);
  if (unread || v[kGroupId] > 128) return false;
  Read(at, GroupOff.TotalMails, 2, v, kGroupMails, &unread);
  Read(at, GroupOff.Current, HeapOff.Width, v, kGroupCurrent, &unread);
  Read(at, GroupOff.Peak, HeapOff.Width, v, kGroupPeak, &unread);
  Read(at, GroupOff.End, 4, v, kGroupPool, &unread);
  // End is an address, so the start of the mails is taken off to get the pool's size: a group at
  // 0x20000100 with Mails at offset 0x20 and an End of 0x20000520 has 0x400 bytes. This comes
  // before Take so that sizes are compared, and an unread End is skipped because 0 would wrap
  // around to a huge size.
  if (!(unread & (1u << kGroupPool))) v[kGroupPool] -= G + GroupOff.Mails;
  Take(Row, v, unread, 5);
  char text[64];
  if (Full || Marked(Row, kGroupId)) Put(Row, 0, Printf("WEX%u", v[kGroupId]), Marked(Row, kGroupId));
  // A percentage needs the pool's size too.
  const bool pool = !Unread(Row, kGroupPool);
  // The percentage depends on the pool's size, so a change of that rewrites the cell, but the
  // colour follows the queue size alone.
  if (Full || Marked(Row, kGroupCurrent) || Marked(Row, kGroupPool)) {
    std::snprintf(text, sizeof text, "%2u%% (%X)", unsigned(Percent(v[kGroupCurrent], v[kGroupPool])), v[kGroupCurrent]);
    Put(Row, 1, OsShown(pool && !Unread(Row, kGroupCurrent), text), Marked(Row, kGroupCurrent));
  }
  if (Full || Marked(Row, kGroupPeak) || Marked(Row, kGroupPool)) {
    std::snprintf(text, sizeof text, "%2u%% (%X)", unsigned(Percent(v[kGroupPeak], v[kGroupPool])), v[kGroupPeak]);
    Put(Row, 2, OsShown(pool && !Unread(Row, kGroupPeak), text), Marked(Row, kGroupPeak));
  }
  if (Full || Marked(Row, kGroupMails))
    Put(Row, 3, OsShown(!Unread(Row, kGroupMails), Printf("%u", v[kGroupMails])) + " mails", Marked(Row, kGroupMails));
  return true;
}

void CoreView::Refresh(bool Full) {
  HeapTextSet = false;
  for (CoreRow& r : Rows) {
    for (bool& w : r.Written) w = false;
    if (Full) r.Marks = 0;
  }
  // The peak starts over with the marks, so after a full refresh it is the highest load seen since
  // then.
  if (Full && !Rows.empty() && Rows[0].Kind == kCoreStatus) Rows[0].Peak = 0;
  // Counts the rows confirmed so far and is also the index of the next one; a refused row does not
  // raise it.
  size_t used = 0;
  bool created = false;
  CoreRow& status = RowAt(used++, kCoreStatus, &created);
  if (created) status.Text[0] = "Status";
  // A new row has empty cells, so it is filled as in a full refresh even when only changes were
  // asked for.
  FillStatus(status, Full || created);

  if (Heap.Space) {
    // A link that could not be read ends the chain: no heap is read at a fill's address.
    uint32_t h = 0;
    if (!OsReadValue(Heap.Space, Heap.Address, 4, &h)) h = 0;
    // The count keeps a chain that loops back on itself from running forever. A null link or one
    // above 0xC0000000 ends the walk.
    for (int i = 0; i < 5 && h && h <= 0xC0000000; ++i) {
      CoreRow& row = RowAt(used, kCoreHeap, &created);
      if (created) row.Text[0] = "Heap";
      if (!FillHeap(row, h, Full || created)) {
        // RowAt has already put the row in place, so a refused one must be taken out again; row is
        // a dangling reference after this.
        Rows.erase(Rows.begin() + long(used));
        break;
      }
      ++used;
      // With a Next offset of 0 the first heap is the only one shown.
      if (!HeapOff.Next) break;
      if (!OsReadValue(Heap.Space, uint64_t(h) + HeapOff.Next, 4, &h)) break;
    }
  }
  if (Groups.Space) {
    uint32_t g = 0;
    if (!OsReadValue(Groups.Space, Groups.Address, 4, &g)) g = 0;
    for (int i = 0; i < 10 && g && g <= 0xC0000000; ++i) {
      CoreRow& row = RowAt(used, kCoreGroup, &created);
      if (!FillGroup(row, g, Full || created)) {
        Rows.erase(Rows.begin() + long(used));
        break;
      }
      ++used;
      if (!OsReadValue(Groups.Space, uint64_t(g) + GroupOff.Next, 4, &g)) break;
    }
  }
  // Drops the rows left over from an earlier refresh that found longer chains.
  if (Rows.size() > used) Rows.resize(used);
}
