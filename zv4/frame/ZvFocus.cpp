/*
 * Sends a focus request to the registered receivers in three bands of order numbers, then gives
 * the keyboard focus back if the request asks for it. The other entry points build a ZvFocus,
 * SendFilled adds the CPU's run state and PC, and ZvNotifyFocus delivers it. One request is out at
 * a time: a notification raised by a receiver during delivery is dropped, not queued.
 */
#include "ZvFocus.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "Clock.h"
#include "CpuHooks.h"
#include "DebugTrace.h"
#include "ZvPreferences.h"

ZvHookList<ZvFocus*> FocusReceivers;

namespace {
bool Broadcasting = false;

bool IsSourceView(const QWidget* Widget) { return Widget && Widget->inherits("ZvSrcMarkup"); }

// Fills the run state and PC, sends, and lets the request's location texts go.
void SendFilled(ZvFocus& Request) {
  Request.RunRequest = uint32_t(CpuHooks.CpuRunRequest);
  Request.Running = CpuHooks.CpuRunning;
  Request.Pc = CpuHooks.CpuPc;
  ZvNotifyFocus(&Request);
}
}  // namespace

const char* FocusSenderName(int Sender) {
  // The enum value is the index, so the order here must match FocusSender, and a new sender needs
  // both a name and a higher bound.
  static const char* const kNames[] = {"Browser", "Source", "Disasm", "Debug", "Other"};
  return Sender >= 0 && Sender < 5 ? kNames[Sender] : "<unknown>";
}

const char* FocusTypeName(int Type) {
  static const char* const kNames[] = {"N/A", "Selected", "Double", "PC", "SDB"};
  return Type >= 0 && Type < 5 ? kNames[Type] : "<unknown>";
}

bool FocusBroadcastActive() { return Broadcasting; }

void ZvNotifyFocus(ZvFocus* Request) {
  if (Broadcasting) return;
  // Must be cleared on every way out below; a return added in between would silence all later
  // notifications.
  Broadcasting = true;
  // Written into the request itself, so receivers in all bands see the same symbol. A symbol or
  // module given by the sender is kept.
  if (!Request->Symbol && !Request->Module && g_SdbRoot) {
    uint32_t offset = 0;
    if (SdbSymbol* symbol = SdbSymbolAt(Request->From.Kind, Request->From.Value, &offset)) Request->Symbol = symbol;
  }
  // A receiver may delete this widget; the QPointer then turns null and the restore is skipped.
  QPointer<QWidget> before = QApplication::focusWidget();

  uint64_t t0 = zvclock::TickCountMs();
  // The bands run one after another, so source receivers have finished before those from
  // kFocusDisasm on start. The clock readings between them give the br, src and asm times in the
  // trace.
  FocusReceivers.CallRange(INT_MIN, kFocusSource - 1, Request);
  uint64_t t1 = zvclock::TickCountMs();
  FocusReceivers.CallRange(kFocusSource, kFocusDisasm - 1, Request);
  uint64_t t2 = zvclock::TickCountMs();
  FocusReceivers.CallRange(kFocusDisasm, INT_MAX, Request);
  uint64_t t3 = zvclock::TickCountMs();

  QWidget* after = QApplication::focusWidget();
  // Focus that moved from one source view to another stays where it went, and in RemoteMode it is
  // never put back.
  if (Request->RestoreFocus && before && after != before && !(IsSourceView(before) && IsSourceView(after)) &&
      !RemoteMode)
    before->setFocus(Qt::OtherFocusReason);

  char from[32], to[32];
  SdbFormatLocation(to, &Request->To, false);
  SdbFormatLocation(from, &Request->From, false);
  DebugPrint("Zv4: ZvNotifyFocus(%s:%s) %s-%s (cpu %x cmd %x) br=%ums src=%ums asm=%ums\n",
             FocusSenderName(int(Request->Sender)), FocusTypeName(int(Request->Type)), from, to,
             unsigned(Request->Running), unsigned(Request->RunRequest), unsigned(t1 - t0), unsigned(t2 - t1),
             unsigned(t3 - t2));
  Broadcasting = false;
}

namespace {
// A request of the entry points that restore the focus; From and To are Location.
void SendAt(FocusSender Sender, FocusType Type, const SdbLocation& Location, SdbSymbol* Symbol, SdbModule* Module) {
  ZvFocus request;
  request.Sender = Sender;
  request.Type = Type;
  request.From = Location;
  request.To = Location;
  request.Symbol = Symbol;
  request.Module = Module;
  request.RestoreFocus = 1;
  SendFilled(request);
}
}  // namespace

void ZvNotifyFocusKind(FocusSender Sender, FocusType Type) { SendAt(Sender, Type, SdbLocation(), nullptr, nullptr); }

void ZvNotifyFocusModule(FocusSender Sender, FocusType Type, SdbModule* Module) {
  SdbLocation first;
  // Uses the module's first code entry as the location. A module without code is still sent, with
  // a default location.
  if (Module && Module->CodeIdx.Count() > 0) {
    const auto* code = static_cast<const SdbCode*>(Module->CodeIdx.At(0));
    first = SdbLocation(code->Kind, code->Address);
  }
  SendAt(Sender, Type, first, nullptr, Module);
}

void ZvNotifyFocusSymbol(FocusSender Sender, FocusType Type, SdbSymbol* Symbol) {
  SendAt(Sender, Type, Symbol ? SdbLocation(Symbol->Kind, Symbol->Value) : SdbLocation(), Symbol, nullptr);
}

void ZvNotifyFocusRange(const ZvFocus& Given) {
  ZvFocus request;
  request.Sender = Given.Sender;
  request.Type = Given.Type;
  request.From = Given.From;
  // Kind 0 in To means no end was given, so the range shrinks to the single location From. Symbol
  // and Module of Given aren't copied; ZvNotifyFocus looks the symbol up from From.
  request.To = Given.To.Kind == 0 ? Given.From : Given.To;
  request.RestoreFocus = Given.RestoreFocus;
  SendFilled(request);
}

void ZvNotifyFocusRange(int Sender, int Type, CpuLocation From, CpuLocation To, bool RestoreFocus) {
  ZvFocus request;
  // The numbers are cast unchecked; the name functions above print "<unknown>" for values outside
  // their tables. A To with Space 0 becomes From in the overload called below.
  request.Sender = FocusSender(Sender);
  request.Type = FocusType(Type);
  request.From = SdbLocation(From.Space, From.Address);
  request.To = SdbLocation(To.Space, To.Address);
  request.RestoreFocus = RestoreFocus ? 1 : 0;
  ZvNotifyFocusRange(request);
}
