#include "XtensaModule.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Clock.h"
#include "CpuPanel.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetAreas.h"
#include "TargetMemory.h"
#include "CpuModule.h"
#include "TargetSeams.h"
#include "XocdModule.h"
#include "XtensaDisassembler.h"
#include "XtensaSpecialRegs.h"
#include "ZvCommandLine.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvSymbolLookup.h"

bool XtensaHalted = false;
XtensaSnapshot XtensaRegisterSnapshot{};
XtensaShown XtensaShownRegisters{};
XtensaTargetState XtensaTargetKind{0, 0, 0, -1};
void (*XtensaCreateDefaultAreas)(uint32_t Kind) = [](uint32_t) {};

namespace {

constexpr uint8_t kMarkChanged = kCpuMarkChanged, kMarkEnd = kCpuMarkEnd;
constexpr const char* kCpuName = "Xtensa";
constexpr uint32_t kPs = 230, kIntEnable = 228, kLitbase = 5, kWindowBase = 72;
// The special registers of lines 16..21.
constexpr uint32_t kLineRegs[6] = {230, 72, 73, 238, 226, 228};
constexpr uint32_t kKnownKindMs = 2000;

uint64_t NowMs() { return zvclock::NowNs() / 1000000; }

// "name+0x1C", "name", or empty.
void SymbolText(uint32_t Address, char* Text, size_t Size) {
  Text[0] = 0;
  TargetSeams.SymbolNameAt(1, Address, Text, uint32_t(Size));
}

// DOSR with the read's verdict: false (*Dosr untouched) when it could not be read.
[[nodiscard]] bool ReadDosr(uint8_t* Dosr) {
  uint32_t value = 0;
  if (!XocdReadJtagChecked(kXocdDosr, &value)) return false;
  *Dosr = uint8_t(value);
  return true;
}
// Whether the DOSR line shows DOSR as not read.
bool DosrUnreadShown = false;

// Whether the last look at the halted core read its registers (every call answered): the
// registers and the PC of a look that failed are answered as not read until the next look.
bool SnapshotRead = true;
// Whether the window's register lines show the registers as not read.
bool UnreadShown = false;
constexpr uint32_t kNotRead = 0xEEEEEEEE;
bool SnapshotUnread() { return XtensaHalted && !SnapshotRead; }
// The PC of the last look as CpuPc: no value where that look failed.
void StorePc() { CpuHooks.CpuPc = {1, SnapshotUnread() ? kNotRead : XtensaShownRegisters.Pc}; }

uint32_t PcRegisterFor(uint32_t Ps) {
  const uint32_t level = Ps & 0xF;
  return 176 + (level < 5 ? level : 5);
}

void PrintValue(int Line, const char* Name, uint32_t Value, uint8_t Mark) {
  CpuPrintf(&CpuWindow, uint32_t(Line), 0, "%s%c%08X%c", Name, Mark, Value, kMarkEnd);
}

// The text of a disassembled instruction at the target (space 1): the instruction there,
// whatever a listing decoded last (behind a listing's last jump it would be read as fill or
// a literal word).
struct Disassembled {
  char Text[kXtensaTextSize];
  uint16_t Length;
  uint32_t Target;
};
Disassembled DisassembleAt(uint32_t Address) {
  Disassembled d{};
  uint8_t bytes[8];
  ReadTargetMemory(1, Address, bytes, 8);
  ResetXtensaDecoderState();
  XtensaDisassemble(d.Text, 1, Address, bytes, &d.Length);
  d.Target = XtensaLastDecode().Target;
  return d;
}

void ShowStatus(bool Force) {
  XtensaTargetState& k = XtensaTargetKind;
  if (!Force && int32_t(k.Kind) == k.ShownKind) return;
  char text[32];
  if (k.Kind == kXtensaDa14xxx)
    std::snprintf(text, sizeof text, " DA14%u ", k.Chip);
  else if (k.Kind == kXtensaQca401x)
    std::snprintf(text, sizeof text, " QCA401x ");
  else
    std::snprintf(text, sizeof text, " unknown ");
  ZvPostDeviceStatus(text);
  k.ShownKind = int32_t(k.Kind);
}

void MarkDebuggerPresent() {
  CpuLocation at{};
  if (TargetSeams.GetSymbolAddress("VtDebuggerPresent", 0, &at) != 2) return;
  const uint8_t present = 0xA4;
  WriteTargetMemory(at.Space, at.Address, &present, 1);
}

}  // namespace

// ---- installation

void InstallXtensaHooks() {
  SnapshotRead = true;
  UnreadShown = false;
  DosrUnreadShown = false;
  CpuHooks.CpuAnnounce = XtensaAnnounce;
  CpuHooks.CpuShowRegisters = XtensaShowRegisters;
  CpuHooks.CpuRegisterLineActivate = XtensaRegisterLineActivate;
  CpuHooks.CpuRegisterLineHelp = XtensaRegisterLineHelp;
  CpuHooks.CpuReadRegister = XtensaReadRegister;
  CpuHooks.CpuWriteRegister = XtensaWriteRegister;
  CpuHooks.CpuSetRegisterByName = XtensaSetRegisterByName;
  CpuHooks.CpuDisableInterrupts = XtensaDisableInterrupts;
  CpuHooks.CpuReadPc = XtensaReadPc;
  CpuHooks.CpuWritePc = XtensaWritePc;
  CpuHooks.CpuIsRunning = XtensaIsRunning;
  CpuHooks.CpuRun = XtensaRun;
  CpuHooks.CpuHalt = XtensaHalt;
  CpuHooks.CpuStep = XtensaStep;
  CpuHooks.CpuDisassemble = XtensaDisassemble;
  CpuHooks.CpuNextPcs = XtensaNextPcs;
  CpuHooks.CpuReturnAddress = XtensaReturnAddress;
  CpuHooks.CpuCallTarget = XtensaCallTarget;
  CpuHooks.CpuBreakLength = XtensaBreakLength;
  CpuHooks.CpuBreakSize = 3;
  CpuHooks.CpuBreakOpcode = 0x004000;  // BREAK 0, 0
  RemovePollEntry(nullptr, XtensaPoll);
  AddPollEntry(nullptr, XtensaPoll);
  DetectXtensaTarget(true);
  if (TargetAreas.empty()) XtensaCreateDefaultAreas(XtensaTargetKind.Kind);
}

void XtensaAnnounce() {
  CpuWindow.Title = kCpuName;
  TargetSeams.CpuWindowTitle(kCpuName);
  ZvPrint("Initialized for Xtensa CPU\n");
}

// ---- registers

void XtensaShowRegisters(int Refresh) {
  XtensaSnapshot r{};
  XtensaShown& shown = XtensaShownRegisters;
  // A DOSR that could not be read tells nothing of the core: the run state known stays, its
  // line says it was not read, and no register of this look counts as read.
  bool dosrRead = true;
  if (CurrentDebugModule() == kModuleXocd) {
    uint8_t dosr = 0;
    dosrRead = ReadDosr(&dosr);
    if (dosrRead) {
      if (dosr & kDosrReserved) {
        ResyncDebugLink();
        dosr = 0;
      }
      XtensaHalted = (dosr & kDosrInOcdMode) != 0;
      r.Dosr = dosr;
    } else {
      r.Dosr = shown.Dosr;
    }
  } else {
    r.Dosr = 0xFF;
  }
  if (XtensaHalted) {
    const ProbeCallWatch reads;
    uint32_t numbers[16], values[20];
    for (uint32_t n = 0; n < 16; ++n) numbers[n] = n;
    const bool generalRead = XocdAccess.XocdReadGeneralRegs(r.Ar, numbers, 16) == 0;
    const bool specialRead = XocdAccess.XocdReadSpecialRegs(values, kXtensaHaltRegs, 20) == 0;
    for (int k = 0; k < 20; ++k) r.Sr[kXtensaHaltRegs[k]] = values[k];
    r.Ps = r.Sr[kPs];
    r.PcRegister = uint8_t(PcRegisterFor(r.Ps));
    r.Pc = r.Sr[r.PcRegister];
    XtensaRegisterSnapshot = r;
    SnapshotRead = dosrRead && generalRead && specialRead && !reads.Failed();
  }

  uint8_t mark = kMarkChanged;
  if (Refresh) {
    shown.Pc = ~r.Pc;
    shown.Dosr = ~r.Dosr;
    for (int n = 0; n < 16; ++n) shown.Ar[n] = ~r.Ar[n];
    for (int n = 0; n < 256; ++n) shown.Sr[n] = ~r.Sr[n];
    CpuPanelSetLineWidth(&CpuWindow, 15);
    CpuPanelSetVisibleLines(&CpuWindow, 20, 24);
    mark = kMarkEnd;
  }
  char arName[16][8], srName[6][12];
  for (int n = 0; n < 16; ++n) std::snprintf(arName[n], sizeof arName[n], "AR%-2u: ", unsigned(n));
  for (int k = 0; k < 6; ++k)
    std::snprintf(srName[k], sizeof srName[k], "%-4s: ", XtensaSpecialRegTable(kLineRegs[k]).ShortName);
  if (SnapshotUnread()) {
    // The look's register read failed: no line shows what it brought as values, and the
    // lines keep what they showed (the next look that reads draws them all again).
    if (!UnreadShown) {
      for (int n = 0; n < 16; ++n)
        CpuPrintf(&CpuWindow, uint32_t(n), 0, "%s%c????????%c", arName[n], kCpuMarkStale, kMarkEnd);
      for (int k = 0; k < 6; ++k)
        CpuPrintf(&CpuWindow, uint32_t(16 + k), 0, "%s%c????????%c", srName[k], kCpuMarkStale, kMarkEnd);
      CpuPrintf(&CpuWindow, 22, 0, "PC  : %c????????%c", kCpuMarkStale, kMarkEnd);
      UnreadShown = true;
    }
  } else {
    const bool again = UnreadShown;
    UnreadShown = false;
    for (int n = 0; n < 16; ++n) {
      if (r.Ar[n] == shown.Ar[n] && !again) continue;
      PrintValue(n, arName[n], r.Ar[n], r.Ar[n] == shown.Ar[n] ? kMarkEnd : mark);
      shown.Ar[n] = r.Ar[n];
    }
    for (int k = 0; k < 6; ++k) {
      const uint32_t reg = kLineRegs[k];
      if (r.Sr[reg] == shown.Sr[reg] && !again) continue;
      PrintValue(16 + k, srName[k], r.Sr[reg], r.Sr[reg] == shown.Sr[reg] ? kMarkEnd : mark);
    }
    if (r.Pc != shown.Pc || again) PrintValue(22, "PC  : ", r.Pc, r.Pc == shown.Pc ? kMarkEnd : mark);
    shown.Pc = r.Pc;
  }
  if (!dosrRead) {
    if (!DosrUnreadShown || Refresh) CpuPrintf(&CpuWindow, 23, 0, "DOSR: %c??%c", kCpuMarkStale, kMarkEnd);
    DosrUnreadShown = true;
  } else {
    if (r.Dosr != shown.Dosr || DosrUnreadShown) CpuPrintf(&CpuWindow, 23, 0, "DOSR: %c%02X%c", mark, r.Dosr, kMarkEnd);
    if (r.Dosr != shown.Dosr) ZvPostRunState((r.Dosr & kDosrInOcdMode) == 0);
    DosrUnreadShown = false;
    shown.Dosr = r.Dosr;
  }
  if (!SnapshotUnread()) std::memcpy(shown.Sr, r.Sr, sizeof shown.Sr);
}

void XtensaSetRegisterByName(const char* Name, uint32_t Value) {
  // The core takes a register write only while it is halted; the line says what the
  // register holds then, read back. AR0 to AR15 are the general registers, no other number.
  uint64_t n = 0;
  char label[32];
  const bool general = Name && strncasecmp(Name, "ar", 2) == 0 && ReadNumberWord(Name + 2, 10, 15, &n);
  const int number = general ? -1 : FindXtensaSpecialReg(Name);
  if (general || number >= 0) {
    if (general)
      std::snprintf(label, sizeof label, "AR%u", unsigned(n));
    else
      std::snprintf(label, sizeof label, "%s", XtensaSpecialRegTable(uint32_t(number)).Name);
    // Only a target that answers takes a write at all.
    const ProbeCallWatch watch;
    const bool running = XtensaIsRunning();
    if (RegisterWriteUnanswered(watch, label)) return;
    if (running) {
      ZvPrint("Cannot set register %s while the CPU is running.\n", label);
      return;
    }
    uint32_t held = 0;
    const uint32_t reg = general ? uint32_t(n) : uint32_t(number);
    uint32_t back;
    if (general) {
      XocdAccess.XocdWriteGeneralReg(reg, Value);
      back = XocdAccess.XocdReadGeneralRegs(&held, &reg, 1);
    } else {
      XocdAccess.XocdWriteSpecialReg(reg, Value);
      back = XocdAccess.XocdReadSpecialRegs(&held, &reg, 1);
    }
    if (RegisterWriteUnanswered(watch, label)) return;
    if (back != 0) {  // a read back the watch does not count: no value is said to be held
      ZvPrint("Cannot set register %s (no answer from the target).\n", label);
      return;
    }
    PrintRegisterHeld(label, held, Value);
    return;
  }
  // The list of names, a part at a time (a print takes a line of limited length).
  const char* cpu = CpuTypeName(kCpuXtensa);
  ZvPrint("%s general registers:\n  ", cpu);
  for (unsigned k = 0; k < 16; ++k) ZvPrint("AR%u, ", k);
  ZvPrint("\n");
  ZvPrint("%s special registers:\n  ", cpu);
  int count = 0;
  for (uint32_t k = 0; k < 256; ++k) {
    const char* name = XtensaSpecialRegTable(k).Name;
    if (std::strncmp(name, "RES", 3) == 0) continue;
    ZvPrint("%s, ", name);
    ++count;
    if (count == 8 || (count > 8 && (count - 8) % 7 == 0)) ZvPrint("\n  ");
  }
  ZvPrint("\n");
}

void XtensaRegisterLineActivate(int Line, bool Double) {
  // A line that shows its register as not read holds no address.
  if (!Double || (SnapshotUnread() && Line <= 22)) return;
  uint32_t value;
  if (Line >= 0 && Line < 16) {
    value = XtensaShownRegisters.Ar[Line];
    if (value > 0x3FFFFFFF) value &= 0x3FFFFFFF;
  } else if (Line >= 16 && Line < 22) {
    value = XtensaShownRegisters.Sr[kLineRegs[Line - 16]];
  } else if (Line == 22) {
    value = XtensaShownRegisters.Pc;
  } else {
    return;
  }
  FocusRegisterValue(value);
}

namespace {

void AppendF(char*& Out, const char* Format, ...) __attribute__((format(printf, 2, 3)));
void AppendF(char*& Out, const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  Out += std::vsprintf(Out, Format, args);
  va_end(args);
}

void FieldRow(char*& Out, const char* Name, uint32_t Value, const char* Description) {
  AppendF(Out, "<TR> <TD>%s</TD>    <TD align=center>%x</TD> <TD>%s</TD> </TR>", Name, Value,
          Description);
}

void SymbolLine(char*& Out, uint32_t Value) {
  char symbol[80];
  SymbolText(Value, symbol, sizeof symbol);
  AppendF(Out, "%08X: %s", Value, symbol);
}

}  // namespace

void XtensaRegisterLineHelp(int Line, char* Html) {
  char* out = Html;
  *out = 0;
  const XtensaShown& shown = XtensaShownRegisters;
  // A register line that shows its register as not read says so, and no value.
  if (SnapshotUnread() && Line >= 0 && Line <= 22) {
    AppendF(out, "Not read: the registers could not be read at the last look.\n");
    return;
  }
  if (Line >= 0 && Line < 16) {
    const uint32_t value = shown.Ar[Line];
    AppendF(out, "General register AR%u\n", unsigned(Line));
    SymbolLine(out, value);
    if (value >= 0x40000000) {
      AppendF(out, "\n");
      SymbolLine(out, value & 0x3FFFFFFF);
    }
  } else if (Line >= 16 && Line < 22) {
    const uint32_t reg = kLineRegs[Line - 16];
    const uint32_t value = shown.Sr[reg];
    if (reg == kPs) {
      AppendF(out, "<TABLE border=\"1\">");
      AppendF(out, "<TR> <TH>%s</TH> <TH align=center>&nbsp;0x%08X&nbsp;</TH> <TH>Description</TH> </TR>",
              "PS", value);
      FieldRow(out, "INTLEVEL", value & 0xF, "Interrupt level mask");
      FieldRow(out, "EXCM", (value >> 4) & 1, "Exception mask");
      FieldRow(out, "UM", (value >> 5) & 1, "User vector mode");
      FieldRow(out, "RING", (value >> 6) & 3, "Ring");
      FieldRow(out, "OWB", (value >> 8) & 0xF, "Old window base");
      FieldRow(out, "CALLINC", (value >> 16) & 3, "Call increment");
      FieldRow(out, "WOE", (value >> 18) & 1, "Window overflow enable");
      AppendF(out, "</TABLE>");
    } else {
      const XtensaSpecialReg& row = XtensaSpecialRegTable(reg);
      AppendF(out, "%s: %s [%s]\n", row.Name, row.Description, row.Option);
      SymbolLine(out, value);
    }
  } else if (Line == 22) {
    AppendF(out, "%s\n", XtensaSpecialRegTable(XtensaRegisterSnapshot.PcRegister).Name);
    SymbolLine(out, shown.Pc);
  } else if (Line == 23) {
    const uint32_t dosr = shown.Dosr & 0xFF;
    AppendF(out, "<TABLE border=\"1\">");
    AppendF(out, "<TR> <TH>%s</TH> <TH align=center>&nbsp;0x%02X&nbsp;</TH> <TH>Description</TH> </TR>",
            "DOSR", dosr);
    FieldRow(out, "NextDi", dosr & 1, "Set on the transition from OCDRunMode to OCDHaltMode");
    FieldRow(out, "Exception", (dosr >> 1) & 1, "Set when any processor exception is taken");
    FieldRow(out, "InOCDMode", (dosr >> 2) & 1, "The core is in OCDHaltMode or OCDStepMode");
    FieldRow(out, "DODReady", (dosr >> 3) & 1, "The core wrote a new value to DODR");
    FieldRow(out, "Reserved", (dosr >> 4) & 0xF, "Set: the link is broken");
    AppendF(out, "</TABLE>");
  }
}

uint32_t XtensaReadRegister(int Reg) {
  if (Reg < 0 || Reg > 15 || !XtensaHalted) return 0;
  if (SnapshotUnread()) {
    NoteRegisterNotRead();
    return kNotRead;
  }
  return XtensaRegisterSnapshot.Ar[Reg];
}

void XtensaWriteRegister(int Reg, uint32_t Value) {
  if (Reg < 0 || Reg > 15 || !XtensaHalted) return;
  XocdAccess.XocdWriteGeneralReg(uint32_t(Reg), Value);
  XtensaRegisterSnapshot.Ar[Reg] = Value;
}

void XtensaDisableInterrupts() {
  if (XtensaHalted) XocdAccess.XocdWriteSpecialReg(kIntEnable, 0);
}

uint32_t XtensaReadPc() {
  if (SnapshotUnread()) NoteRegisterNotRead();
  StorePc();
  return CpuHooks.CpuPc.Address;
}

void XtensaWritePc(int Space, uint32_t Address) {
  if (!XtensaHalted) return;
  CpuHooks.CpuPc = {Space, Address};
  XocdAccess.XocdWriteSpecialReg(XtensaRegisterSnapshot.PcRegister, Address);
}

// ---- run control

void XtensaHaltCheck() {
  // A DOSR that could not be read leaves the run state known as it is.
  uint8_t dosr = 0;
  if (!ReadDosr(&dosr)) return;
  if ((dosr & kDosrInOcdMode) && !(dosr & kDosrReserved)) {
    if (!XtensaHalted) {
      XtensaHalted = true;
      XtensaShowRegisters(0);
      // The PC of the new stop at once: run control may have read the PC of the last stop
      // while the core still ran, and takes CpuPc as the place of this one.
      StorePc();
    }
  } else {
    XtensaHalted = false;
  }
}

StopCause XtensaStopCause() {
  if (!XocdAccess.XocdReadSpecialRegs) return {};
  const uint32_t kDebugCause = 233;
  uint32_t cause = 0;
  if (XocdAccess.XocdReadSpecialRegs(&cause, &kDebugCause, 1) != 0) return {};
  if (cause & 0x2) return {StopKind::Breakpoint, ""};
  if (cause & 0x4) return {StopKind::Watchpoint, ""};
  if (cause & 0x18) return {StopKind::BreakInstruction, ""};
  if (cause & 0x1) return {StopKind::Step, ""};
  if (cause & 0x20) return {StopKind::Request, ""};
  return {};
}

bool XtensaIsRunning() {
  XtensaHaltCheck();
  return !XtensaHalted;
}

void XtensaRun() {
  XocdAccess.XocdCpuHaltControl(0);
  // The core left OCD halt mode: a stop seen by the check below, however soon (a
  // breakpoint a few instructions on), is a new one whose registers are read.
  XtensaHalted = false;
  XtensaHaltCheck();
}

void XtensaHalt() {
  XocdAccess.XocdCpuHaltControl(1);
  XtensaHaltCheck();
}

void XtensaStep() {
  XocdAccess.XocdCpuSingleStep();
  // A step leaves OCD halt mode for one instruction: the registers are read again.
  XtensaHalted = false;
  XtensaHaltCheck();
}

void XtensaNextPcs(int, uint32_t Address, uint16_t Length, uint8_t* Over, CpuLocation* Next,
                   CpuLocation* Target) {
  const Disassembled d = DisassembleAt(Address);
  if (d.Target == 0) {
    *Next = {1, Address + Length};
    *Target = {1, 0};
  } else if (Over && *Over) {
    *Next = {1, Address + d.Length};
    *Target = {1, 0};
  } else {
    *Next = {1, d.Target};
    *Target = {1, Address + d.Length};
  }
}

CpuLocation XtensaReturnAddress() {
  // Not known (space 0) where the registers could not be read.
  if (SnapshotUnread()) {
    NoteRegisterNotRead();
    return {0, 0};
  }
  const Disassembled d = DisassembleAt(CpuHooks.CpuPc.Address);
  uint32_t reg = 0;
  if (std::strstr(d.Text, "entry")) reg = ((XtensaRegisterSnapshot.Ps >> 16) & 3) * 4;
  return {1, XtensaShownRegisters.Ar[reg] & 0x3FFFFFFF};
}

bool XtensaCallTarget(int Space, uint32_t Address, CpuLocation* Out, uint16_t* Length) {
  // The program where it runs, at its symbols' addresses (an image written elsewhere).
  uint8_t bytes[8] = {};
  SdbReadProgramCode(Space, Address, bytes, 8);
  XtensaInsn insn{};
  insn.ReadMemory = [Space](uint32_t At, uint8_t* Buffer, uint32_t Count) {
    return SdbReadProgramCode(Space, At, Buffer, Count);
  };
  char text[kXtensaTextSize];
  uint16_t length = 0;
  ResetXtensaDecoderState();  // the instruction there, not a listing's next line
  XtensaFormatInsn(&insn, text, Address, bytes, &length);
  if (Length) *Length = length;
  if (!insn.SymbolValue) return false;
  Out->Address = insn.SymbolValue;
  return true;
}

uint16_t XtensaBreakLength() {
  const Disassembled d = DisassembleAt(CpuHooks.CpuPc.Address);
  return std::strstr(d.Text, "break") ? d.Length : 0;
}

// ---- target kinds

void DetectXtensaTarget(bool Force) {
  XtensaTargetState& k = XtensaTargetKind;
  if (CurrentDebugModule() != kModuleXocd) {
    k.Kind = kXtensaUnknown;
    return;
  }
  if (Force)
    k.Kind = kXtensaUnknown;
  else if (k.Kind != kXtensaUnknown && NowMs() - k.DetectedAt < kKnownKindMs)
    return;
  if (k.Kind == kXtensaUnknown || k.Kind == kXtensaDa14xxx) {
    // Digits that could not be read name no DA14xxx (other parts map nothing there), and
    // take no DA14xxx found before for another part.
    uint8_t digits[3] = {};
    const bool read = ReadTargetMemoryChecked(1, 0x40103200, digits, 3);
    if (!read && k.Kind == kXtensaDa14xxx) return;
    const uint32_t n = 100u * uint32_t(digits[0] - '0') + 10u * uint32_t(digits[1] - '0') +
                       uint32_t(digits[2] - '0');
    const bool valid = read && digits[0] >= '0' && digits[0] <= '9' && digits[1] >= '0' &&
                       digits[1] <= '9' && digits[2] >= '0' && digits[2] <= '9';
    if (valid && n >= 195 && n <= 500) {
      k.DetectedAt = NowMs();
      if (k.Kind == kXtensaDa14xxx && k.Chip == n) return;
      k.Kind = kXtensaDa14xxx;
      k.Chip = n;
      MarkDebuggerPresent();
      ShowStatus(Force);
      return;
    }
    if (k.Kind == kXtensaDa14xxx) {
      k.Kind = kXtensaUnknown;
      ShowStatus(Force);
      return;
    }
  }
  uint32_t word = 0;
  if (!ReadTarget32Checked(1, 0x000040F0, &word)) return;  // a word not read tells nothing
  if (word >= 0x08000000 && word <= 0x080FFFFF) {
    k.DetectedAt = NowMs();
    if (k.Kind == kXtensaQca401x) return;
    k.Kind = kXtensaQca401x;
    MarkDebuggerPresent();
  } else {
    if (k.Kind != kXtensaQca401x) {
      ShowStatus(Force);
      return;
    }
    k.Kind = kXtensaUnknown;
  }
  ShowStatus(Force);
}

void XtensaPoll(void*, int Code) {
  if (Code != 0 || (ZvConfig.DebugFlags & kDebugFlagWatches)) DetectXtensaTarget(false);
}

// ---- reset

void XtensaResetTarget(uint8_t InDebugMode) {
  XocdAccess.XocdCpuHaltControl(1);
  XtensaHaltCheck();
  DetectXtensaTarget(true);
  if (XtensaTargetKind.Kind == kXtensaQca401x) {
    XocdAccess.XocdCpuReset(InDebugMode ? 1 : 0);
    XtensaHalted = false;
    XtensaHaltCheck();
    StorePc();
    return;
  }
  // PS keeps the interrupt level the core holds now: a PS that could not be read ends the
  // reset before anything is written (the failed call makes the reset's verdict).
  uint32_t ps = 0;
  const uint32_t psNumber = kPs;
  if (XocdAccess.XocdReadSpecialRegs(&ps, &psNumber, 1) != 0) return;
  XocdAccess.XocdWriteSpecialReg(40, 0);
  XocdAccess.XocdWriteSpecialReg(kLitbase, 0);
  XocdAccess.XocdWriteSpecialReg(99, 0x15);
  XocdAccess.XocdWriteSpecialReg(kPs, (ps & 0xF) | 0x10);
  for (uint32_t n = 0; n < 16; ++n) XocdAccess.XocdWriteGeneralReg(n, 0);
  SdbCode* first = SdbFirstCode();
  if (first && first->Kind == 1 && XtensaHalted) {
    CpuHooks.CpuPc = {1, first->Address};
    XocdAccess.XocdWriteSpecialReg(XtensaRegisterSnapshot.PcRegister, first->Address);
  }
  if (!InDebugMode) {
    XocdAccess.XocdCpuHaltControl(0);
    XtensaHaltCheck();
  }
  // The registers as the reset left them.
  if (XtensaHalted) XtensaShowRegisters(0);
  XtensaHaltCheck();
  StorePc();
}

// ---- call stack

uint32_t XtensaWindowRegisterCount(const uint32_t* Regs64) {
  int equal = 0;
  for (int j = 0; j < 32; ++j) equal += Regs64[j] == Regs64[j + 32];
  return equal < 16 ? 64 : 32;
}

std::vector<CpuLocation> XtensaCallStackFrames() {
  std::vector<CpuLocation> frames;
  // Registers that could not be read lead to no frame.
  if (SnapshotUnread()) return frames;
  frames.push_back(CpuHooks.CpuPc);
  const CpuLocation returnAddress = XtensaReturnAddress();
  frames.push_back(returnAddress);
  uint32_t regs[64] = {};
  if (XocdAccess.XocdReadWindowRegs(regs, 64) != 0) return frames;  // no frame from registers not read
  const uint32_t size = XtensaWindowRegisterCount(regs), mask = size - 1;
  const uint32_t start = (XtensaRegisterSnapshot.Sr[kWindowBase] * 4) & mask;
  const uint32_t stop8 = (start + 8) & mask, stop12 = (start + 12) & mask;
  uint32_t d = start;
  uint32_t sp = regs[(d + 1) & mask];
  for (uint32_t count = 0; count < size / 4; ++count) {
    const uint32_t value = regs[d];
    const uint32_t increment = value >> 30;
    if (increment == 0) break;
    sp = regs[(d + 1) & mask];
    // Once the function has rotated its window, its own AR0 is the return address
    // already listed: the caller is not listed twice.
    if (d != start || (value & 0x3FFFFFFF) != returnAddress.Address)
      frames.push_back({1, value & 0x3FFFFFFF});
    d = (d - increment * 4) & mask;
    if (d == start || d == stop8 || d == stop12) break;
  }
  // The stack from the last stack pointer: to the end of the symbol holding it (when one
  // starts within 4096 bytes below it), else 1024 bytes; words that look like code
  // addresses with their window bits.
  uint32_t offset = 0, span = 1024, symbolSize = 0;
  char name[kSymbolTextMax + 1];
  name[0] = 0;
  FormatSymbolAt(name, 1, sp, &offset);
  if (name[0] && offset < 4096 && GetFunctionInfoAt(1, sp - offset, &symbolSize) &&
      symbolSize > offset)
    span = symbolSize - offset;
  for (uint32_t at = 0; at < span; at += 16) {
    // The scan ends at a word that could not be read: no frame is made of the fill. The
    // patterns skipped are the stacks' own fills (and no code address).
    uint32_t word = 0;
    if (!ReadTarget32Checked(1, sp + at, &word)) break;
    if (word == 0 || word == 0xBBBBBBBB || word == 0xEEEEEEEE || word == 0xEFEFEFEF ||
        word == 0xFFFFFFFF)
      continue;
    frames.push_back({1, word & 0x3FFFFFFF});
  }
  return frames;
}

// ---- the disassembler's services

void SetXtensaDisasmServicesForModule() {
  XtensaDisasmServices s;
  s.SymbolAt = [](uint32_t Value, char* Name, uint32_t* Offset) {
    *Offset = 0;
    Name[0] = 0;
    SdbSymbol* symbol = SdbSymbolAt(1, Value, Offset);
    if (!symbol) return false;
    std::snprintf(Name, 61, "%s", SdbSymbolName(symbol, false));
    return Name[0] != 0;
  };
  s.Litbase = [] { return XtensaRegisterSnapshot.Sr[kLitbase]; };
  s.A0 = [] { return XtensaRegisterSnapshot.Ar[0]; };
  // A literal or code ahead that could not be read is none (never the fill's bytes).
  s.ReadTarget = [](uint32_t Address, uint8_t* Buffer, uint32_t Length) {
    return ReadTargetMemoryChecked(1, Address, Buffer, Length);
  };
  s.DistanceToSymbol = [](uint32_t Address) { return DistanceToNextSymbol(1, Address); };
  SetXtensaDisasmServices(s);
}
