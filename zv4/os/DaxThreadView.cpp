/*
 * Turns the Dax kernel's linked task list in target memory into table rows and selects a task from
 * such a row. LookupSymbols finds the anchor and the member offsets and empties Rows, so it has to
 * run before Refresh. Refresh checks the anchor, walks the task records and then adds the
 * interrupt stack and rate rows, filling each through FillRow. Rows are kept between refreshes
 * because they hold the previous values, needed to mark changes, and the position of a stack scan
 * that advances a step per refresh. A failed check during the walk ends in a message row.
 */
#include "DaxThreadView.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "OsAwareness.h"
#include "OsViewSupport.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvSymbolLookup.h"

namespace {
constexpr uint32_t kDaxPattern = 0xAAAAAAAAu, kIntPattern = 0xEEEEEEEEu, kGuard = 0xEFBEADDEu;
constexpr uint32_t kMaxTasks = 299;

// The position in the table is the status value (8 gives DAX_SLEEP), so a name added in the middle
// would shift the ones after it.
const char* const kDaxStates[] = {
    "DAX_READY", "DAX_ACTIVE", "DAX_TASK_SUSPENDED", "DAX_FINISHED", "DAX_NOT_RUNNING", "DAX_RESET",
    "DAX_DELETED", "DAX_TIMER_STATE_FIRST", "DAX_SLEEP", "DAX_SEMA_WAIT_WITH_TIMEOUT",
    "DAX_QUEUE_WAIT_SEND_WITH_TIMEOUT", "DAX_QUEUE_WAIT_RECEIVE_WITH_TIMEOUT", "DAX_EVENT_WAIT_WITH_TIMEOUT",
    "DAX_MEMORY_WAIT_WITH_TIMEOUT", "DAX_MAILBOX_WAIT_SEND_WITH_TIMEOUT", "DAX_MAILBOX_WAIT_RECEIVE_WITH_TIMEOUT",
    "DAX_PACKET_WAIT_WITH_TIMEOUT", "DAX_PACKET_WAIT_RECEIVE_WITH_TIMEOUT", "DAX_PACKET_WAIT_SEND_WITH_TIMEOUT",
    "DAX_MUTEX_WAIT_WITH_TIMEOUT", "DAX_FNS_EVENT_WAIT_WITH_TIMEOUT", "DAX_TIMER_STATE_LAST", "DAX_SEMA_WAIT",
    "DAX_QUEUE_WAIT_RECEIVE", "DAX_QUEUE_WAIT_SEND", "DAX_EVENT_WAIT", "DAX_TIMER_WAIT", "DAX_MEMORY_WAIT",
    "DAX_SLEEP_EXPIRED", "DAX_MAILBOX_WAIT_RECEIVE", "DAX_MAILBOX_WAIT_SEND", "DAX_PACKET_WAIT",
    "DAX_PACKET_WAIT_RECEIVE", "DAX_PACKET_WAIT_SEND", "DAX_MUTEX_WAIT", "DAX_FNS_EVENT_WAIT", "DAX_TEMP"};

// A symbol that is not found gives Space 0, which the callers test before they use the address.
CpuLocation Lookup(const char* Name) {
  SdbLocation at;
  if (GetSymbolAddress(Name, &at, kResolveSilent) != kAddrFound) return {0, 0};
  return {at.Kind, at.Value};
}
}  // namespace

const char* DaxStateName(uint32_t Status) {
  return Status < std::size(kDaxStates) ? kDaxStates[Status] : nullptr;
}

// Emptying Rows makes the next Refresh create every row again and fill it in full, with texts and
// stack scans restarted.
void DaxThreadView::LookupSymbols() {
  Rows.clear();
  Anchor = Lookup("daxTaskAnchor");
  CountOffset = MemberOffset("daxTaskAnchor", "count");
  // Offset 0 counts as "no such member". The count cannot lie there, since Refresh reads the first
  // task's pointer from offset 0 of the anchor.
  if (!CountOffset) CountOffset = MemberOffset("daxTaskAnchor", "codeCount");
  const char* t = "daxTaskActiveP";
  Off.Next = MemberOffset(t, "masterNextP");
  Off.Status = MemberOffset(t, "status");
  Off.UserId = MemberOffset(t, "userId");
  Off.TopOfStack = MemberOffset(t, "topOfStackP");
  Off.Stack = MemberOffset(t, "stackP");
  Off.StackSize = MemberOffset(t, "stackSize");
  Off.SuspendedWhere = MemberOffset(t, "suspendedWhereP");
}

void DaxThreadView::Fail(const std::string& Why) { SetMessageRow(Rows, Why); }

void DaxThreadView::Refresh(bool Full) {
  for (DaxThreadRow& r : Rows) std::fill(std::begin(r.Written), std::end(r.Written), false);
  if (!Anchor.Space) return Fail("");
  uint32_t first = 0, count = 0;
  if (!OsReadValue(Anchor.Space, Anchor.Address, 4, &first) ||
      !OsReadValue(Anchor.Space, uint64_t(Anchor.Address) + CountOffset, 2, &count))
    return Fail(FormatText("Task anchor at %08X could not be read", Anchor.Address));
  // Xtensa skips this test, but FillRow still tests the address, so a bad first pointer is then
  // reported as a task record that is not plausible.
  if (ZvConfig.Cpu != kCpuXtensa && !IsPlausibleTargetAddress(first))
    return Fail(FormatText("First task record %08X is not plausible", first));
  if (count < 1 || count > kMaxTasks) return Fail(FormatText("Task count %u is out of range", count));
  // Only a message left by an earlier failure is dropped here; task rows stay, with their old
  // values and scan positions.
  if (!Rows.empty() && Rows.front().Kind == kThreadRowMessage) Rows.clear();

  CpuLocation at{Anchor.Space, first};
  std::set<uint32_t> seen;
  size_t i = 0;
  for (; i < count; ++i) {
    // The counter already bounds the walk; the set also catches a short ring, which would
    // otherwise show the same tasks repeatedly until the count is reached.
    if (!seen.insert(at.Address).second) return Fail(FormatText("Task list loops back to %08X", at.Address));
    bool full = Full;
    // With three task rows and a count grown to 4, index 3 holds the interrupt row. The new task
    // row goes in before it, so that row moves to index 4 and keeps its scan.
    if (i >= Rows.size() || Rows[i].Kind != kThreadRowTask) {
      Rows.insert(Rows.begin() + long(i), DaxThreadRow());
      full = true;
    }
    const uint32_t record = at.Address;
    if (!FillRow(Rows[i], full, &at))
      return Fail(FormatText(Rows[i].Unread ? "Task record %08X could not be read" : "Task record %08X is not plausible", record));
  }
  bool changed = false;
  uint32_t rate = 0;
  const bool rates = DaxInterruptsPerSecond(&rate);
  // One interrupt row follows the tasks, and two rate rows when the profile gives rates: 5 tasks
  // give 8 rows, or 6 without rates. So k stays below 3, the size of kinds.
  const size_t wanted = i + 1 + (rates ? 2 : 0);
  const int kinds[3] = {kThreadRowInts, kThreadRowIntRate, kThreadRowCtxRate};
  bool ok = true;
  for (size_t k = 0; i + k < wanted; ++k) {
    bool full = Full;
    if (i + k >= Rows.size()) {
      Rows.emplace_back();
      Rows.back().Kind = kinds[k];
      full = true;
    } else if (Rows[i + k].Kind != kinds[k]) {
      changed = true;
      Rows[i + k] = DaxThreadRow();
      Rows[i + k].Kind = kinds[k];
      full = true;
    }
    // FillRow stands first so that the remaining rows are still filled after one has failed.
    ok = FillRow(Rows[i + k], full, nullptr) && ok;
  }
  Rows.resize(wanted);
  // The next refresh builds every row anew.
  if (changed || !ok) LookupSymbols();
}

namespace {
// The CPU load of the row's tag from the profile cache, in hundredths of a percent.
void LoadColumn(DaxThreadRow& Row, bool Full) {
  // A load of 1205 is shown as "12,05% ". The old load is compared before it is overwritten, and a
  // full fill writes the text without a mark.
  const uint16_t load = DaxTaskLoad(Row.UserId);
  const bool mark = !Full && load != Row.Load;
  Row.Load = load;
  if (mark || Full) Row.Set(2, FormatText("%2u,%02u%% ", load / 100u, load % 100u), mark);
}
}  // namespace

// Fills one row according to its Kind; false means that its data could not be used. For a task, At
// names the record to read and, on success only, is moved on to the next record, which is how
// Refresh advances.
bool DaxThreadView::FillRow(DaxThreadRow& Row, bool Full, const CpuLocation* At) {
  if (Row.Kind == kThreadRowTask) {
    Row.Unread = false;
    if (!At || !IsPlausibleTargetAddress(At->Address)) return false;
    const uint32_t h = At->Address;
    const int32_t s = At->Space;
    Row.Space = s;
    Row.Handle = h;
    // The record's words, each with its verdict: a record not read whole is no row (its
    // link and stack would come from the fill).
    const uint32_t size = std::max({Off.Next, Off.UserId, Off.TopOfStack, Off.SuspendedWhere}) + 4;
    // The length reaches the end of the furthest member: 4 bytes for the words, 1 for the status,
    // 2 for the stack size. With the last word at 0x40 and the stack size at 0x44 it is 0x46.
    const OsRecord record(s, h, std::max(size, std::max(Off.Status + 1, Off.StackSize + 2)));
    Row.Unread = !record.Whole();
    if (Row.Unread) return false;
    Row.Next = record.Value(Off.Next, 4);
    const uint8_t status = uint8_t(record.Value(Off.Status, 1));
    const uint32_t id = record.Value(Off.UserId, 4);
    Row.Scan.Base = record.Value(Off.TopOfStack, 4);
    Row.Scan.Size = record.Value(Off.StackSize, 2);
    const uint32_t where = record.Value(Off.SuspendedWhere, 4);
    Row.Scan.Pattern = kDaxPattern;
    // Both marks compare with the values of the previous refresh, so they must be worked out
    // before the row is overwritten below.
    const bool statusMark = !Full && (status != Row.Status || where != Row.SuspendedWhere);
    const bool idMark = !Full && id != Row.UserId;
    Row.Status = status;
    Row.UserId = id;
    Row.SuspendedWhere = where;
    // Only a full fill restarts the scan; other refreshes continue from Pos. It starts above the
    // guard word: base 0x20001000 and size 0x400 give Pos 0x20001004 and End 0x20001400.
    if (Full) {
      Row.Scan.End = Row.Scan.Base + Row.Scan.Size;
      Row.Scan.Pos = Row.Scan.Base + 4;
      Row.Scan.State = 0;
      Row.Set(0, OsLocationText(s, h), false);
    }
    // The link is tested even for the last task counted, whose successor is not visited.
    if (!IsPlausibleTargetAddress(Row.Next) || !IsPlausibleTargetAddress(Row.Scan.Base) ||
        !IsPlausibleTargetAddress(Row.Scan.End))
      return false;
    if (idMark || Full) Row.Set(1, DaxTaskTag(id), idMark);
    LoadColumn(Row, Full);
    if (statusMark || Full) {
      // A status past the table is shown as a number, 37 as "status 0x25". A nonzero suspend
      // address adds its symbol, or eight hex digits if no symbol is found.
      const char* name = DaxStateName(status);
      std::string text = name ? name : FormatText("status 0x%X", status);
      if (where) {
        char symbol[kSymbolTextMax + 1] = {};
        FormatSymbolAt(symbol, 1, where, nullptr);
        text += FormatText(" (%s)", symbol[0] ? symbol : FormatText("%08X", where).c_str());
      }
      Row.Set(5, text, statusMark);
    }
    const uint32_t before = Row.Scan.Pos;
    uint32_t lowest = 0;
    const bool baseRead = OsReadValue(1, Row.Scan.Base, 4, &lowest);
    // A changed guard word means overflow only if it was really read; a failed read sets
    // Scan.Unread instead.
    const bool overflow = baseRead && lowest != kGuard;
    StepStackScan(Row.Scan, kGuard, true);
    Row.Scan.Unread = Row.Scan.Unread || !baseRead;
    StackColumns(Row, Row.Scan, overflow, Row.Scan.Pos != before && Row.Scan.State > 1, Full);
    if (At) const_cast<CpuLocation*>(At)->Address = Row.Next;
    return true;
  }
  if (Row.Kind == kThreadRowInts) {
    // This fixed id stands in for a task's id when the tag and the load are looked up.
    Row.UserId = 0x494E5453;
    if (Full) {
      Row.Scan = StackScan();
      const CpuLocation start = Lookup("IStackStart");
      if (start.Space) {
        // Bounds that could not be read give no stack (0: the symbols' stack below, if any).
        uint32_t base = 0, end = 0;
        const CpuLocation last = Lookup("IStackEnd");
        if (OsReadValue(start.Space, start.Address, 4, &base)) Row.Scan.Base = base;
        // The size needs both bounds. If the end cannot be read it stays 0, while a base already
        // found is kept and the symbols below are not tried.
        Row.Scan.Size = last.Space && Row.Scan.Base && OsReadValue(last.Space, last.Address, 4, &end) ? end - Row.Scan.Base : 0;
      }
      if (!Row.Scan.Base) {
        for (const char* name : {"VzIStack", "VtIStack"}) {
          int found = 0;
          if (SdbSymbol* sym = FindGlobalSymbol(&found, name); found == 2) {
            Row.Scan.Base = sym->Value;
            Row.Scan.Size = sym->Size;
            // A symbol without a size of its own takes that of its type; a type size of 0 or less
            // gives 0.
            if (!Row.Scan.Size) {
              const int32_t t = SdbTypeSize(SdbSymbolTypes(sym), sym->Type);
              Row.Scan.Size = t > 0 ? uint32_t(t) : 0;
            }
            break;
          }
        }
      }
      Row.Scan.Pattern = kIntPattern;
      Row.Scan.End = Row.Scan.Base + Row.Scan.Size;
      // Unlike a task's scan, this one includes the lowest word, which may hold either the guard
      // or the fill pattern without counting as overflow.
      Row.Scan.Pos = Row.Scan.Base;
      Row.Set(0, "", false);
      Row.Set(1, DaxTaskTag(Row.UserId), false);
      Row.Set(5, "-", false);
    }
    // Returning false makes Refresh call LookupSymbols, so the stack bounds are looked up again
    // next time.
    if (!IsPlausibleTargetAddress(Row.Scan.Base) || !IsPlausibleTargetAddress(Row.Scan.End)) return false;
    LoadColumn(Row, Full);
    uint32_t lowest = 0;
    const bool baseRead = OsReadValue(1, Row.Scan.Base, 4, &lowest);
    const bool overflow = baseRead && lowest != kGuard && lowest != kIntPattern;
    const uint32_t before = Row.Scan.Pos;
    StepStackScan(Row.Scan, kGuard, true);
    Row.Scan.Unread = Row.Scan.Unread || !baseRead;
    StackColumns(Row, Row.Scan, overflow, Row.Scan.Pos != before && Row.Scan.State > 1, Full);
    return true;
  }
  if (At) return true;
  uint32_t value = 0;
  if (Row.Kind == kThreadRowIntRate)
    DaxInterruptsPerSecond(&value);
  else if (Row.Kind == kThreadRowCtxRate)
    DaxContextSwitchesPerSecond(&value);
  else
    return false;
  FillRateRow(Row, value, &Row.Value, Full);
  return true;
}

void DaxThreadView::Select(const DaxThreadRow& Row) const {
  if (Row.Kind == kThreadRowTask)
    SelectThread(Row.Space, Row.Handle, Off.Stack);
  else
    SelectThread(0, 0, 0);
}

// Compares the pointer stored at daxTaskActiveP with the handles in Rows, so it finds only tasks
// that a Refresh has listed; without a match the selection is left alone.
void DaxThreadView::SelectActive() const {
  const CpuLocation active = Lookup("daxTaskActiveP");
  if (!active.Space) return;
  uint32_t task = 0;
  if (!OsReadValue(active.Space, active.Address, 4, &task)) return;
  for (const DaxThreadRow& row : Rows)
    if (row.Kind == kThreadRowTask && row.Space == active.Space && row.Handle == task) return Select(row);
}
