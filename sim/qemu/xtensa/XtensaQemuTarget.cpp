#include "XtensaQemuTarget.h"

#include <cstdio>

#include "PvProtocol.h"
#include "PvsimOptions.h"
#include "QemuElfOption.h"

namespace pvsim::qemu {

namespace {

constexpr uint32_t kDebugLevel = 5;  // the level whose EPC the debugger reads the PC from
constexpr uint32_t kPs = 230, kEpcDebug = 176 + kDebugLevel, kEpsDebug = 192 + kDebugLevel;
constexpr uint32_t kChunk = 0x400;
constexpr uint32_t kDdr = 104;

std::string Hex(uint32_t V) {
  char text[12];
  std::snprintf(text, sizeof text, "%x", V);
  return text;
}

uint32_t FromLe(const std::string& Text) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint32_t(std::stoul(Text.substr(size_t(i) * 2, 2), nullptr, 16));
  return v;
}

std::string ToLe(uint32_t V) {
  char text[12];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", V & 0xFF, (V >> 8) & 0xFF, (V >> 16) & 0xFF, V >> 24);
  return text;
}

// The watchpoint length of a DBREAKC mask (its low 6 bits clear the low address bits).
uint32_t WatchLength(uint32_t Control) {
  const uint32_t mask = Control & 0x3F;
  uint32_t length = 1;
  while (length < 64 && !(mask & length)) length <<= 1;
  return mask == 0 ? 64 : length;
}

}  // namespace

int XtensaStubIndexOfSpecial(uint32_t Number) {
  switch (Number) {
    case 0: return 33;   // LBEG
    case 1: return 34;   // LEND
    case 2: return 35;   // LCOUNT
    case 3: return 36;   // SAR
    case 5: return 37;   // LITBASE
    case 72: return 38;  // WINDOWBASE
    case 73: return 39;  // WINDOWSTART
    case 176: return 40; // CONFIGID0
    case 208: return 41; // CONFIGID1
    case 230: return 42; // PS
    case 12: return 44;  // SCOMPARE1
    case 16: return 45;  // ACCLO
    case 17: return 46;  // ACCHI
    case 83: return 52;  // PTEVADDR
    case 89: return 53;  // MMID
    case 90: return 54;  // RASID
    case 91: return 55;  // ITLBCFG
    case 92: return 56;  // DTLBCFG
    case 96: return 57;  // IBREAKENABLE
    case 99: return 58;  // ATOMCTL
    case 104: return 59; // DDR
    case 128: return 60;
    case 129: return 61;
    case 144: return 62;
    case 145: return 63;
    case 160: return 64;
    case 161: return 65;
    case 192: return 73; // DEPC
    case 224: return 87; // CPENABLE
    case 226: return 89; // INTERRUPT
    case 227: return 90; // INTCLEAR
    case 228: return 91; // INTENABLE
    case 231: return 92; // VECBASE
    case 232: return 93; // EXCCAUSE
    case 233: return 94; // DEBUGCAUSE
    case 234: return 95; // CCOUNT
    case 235: return 96; // PRID
    case 236: return 97; // ICOUNT
    case 237: return 98; // ICOUNTLEVEL
    case 238: return 99; // EXCVADDR
    case 244: return 103;
    case 245: return 104;
  }
  if (Number >= 32 && Number <= 35) return 47 + int(Number - 32);     // MR_0..3
  if (Number >= 177 && Number <= 183) return 66 + int(Number - 177);  // EPC_1..7
  if (Number >= 194 && Number <= 199) return 74 + int(Number - 194);  // EPS_2..7
  if (Number >= 209 && Number <= 215) return 80 + int(Number - 209);  // EXCSAVE_1..7
  if (Number >= 240 && Number <= 242) return 100 + int(Number - 240); // CCOMPARE_0..2
  return -1;
}

XtensaQemuTarget::~XtensaQemuTarget() {
  Link.Close();
  Qemu.Stop();
}

bool XtensaQemuTarget::Start(const XtensaQemuOptions& Options, std::string* Error) {
  QemuFlavour flavour;
  flavour.ProgramName = "qemu-system-xtensa";
  flavour.Package = "qemu-system-misc";
  flavour.ExtraArguments = {"-cpu", Options.Cpu};
  if (!Options.Firmware.empty()) {
    flavour.ExtraArguments.push_back("-kernel");
    flavour.ExtraArguments.push_back(Options.Firmware);
  }
  if (!Qemu.Start(Options.Program, "sim", flavour, &Link, Error)) return false;
  Link.Transact("?");
  return true;
}

bool XtensaQemuTarget::Present() { return Link.Alive() && !Qemu.Ended(); }

void XtensaQemuTarget::LookForStop() {
  if (!IsRunning || !Link.Alive()) return;
  if (auto reply = Link.Receive(0)) {
    if (auto stop = ParseStopReply(*reply)) {
      IsRunning = false;
      NoteStop(*stop);
    }
  }
}

// The cause of a stop the core made itself: a watchpoint of the DBREAK pair, or the PC at
// an enabled IBREAK address.
void XtensaQemuTarget::NoteStop(const StopReply& Reply) {
  DebugCause = 0;
  if (!Reply.WatchKind.empty()) {
    DebugCause = 0x4;
    return;
  }
  const uint32_t pc = Get(kXtStubPc);
  for (int k = 0; k < 2; ++k)
    if ((IbreakEnable & (1u << k)) && IbreakA[k] == pc) DebugCause = 0x2;
}

// One instruction; the registers read again after it.
bool XtensaQemuTarget::Step() {
  PutRegs();
  Cache.reset();
  DebugCause = 0x1;
  return Link.Transact("s").has_value() && Regs();
}

bool XtensaQemuTarget::Halt() {
  LookForStop();
  if (!IsRunning) return true;
  IsRunning = false;
  DebugCause = 0x20;
  if (!Link.Interrupt()) return false;
  return Link.Receive(5000).has_value();
}

void XtensaQemuTarget::Go() {
  if (IsRunning || !Link.Alive()) return;
  PutRegs();
  Cache.reset();
  if (Link.Send("c")) IsRunning = true;
}

bool XtensaQemuTarget::Regs() {
  if (Cache) return true;
  const auto reply = Link.Transact("g");
  if (!reply || reply->size() < size_t(kXtStubCount) * 8) return false;
  std::vector<uint32_t> values(kXtStubCount);
  for (int i = 0; i < kXtStubCount; ++i) values[size_t(i)] = FromLe(reply->substr(size_t(i) * 8, 8));
  Cache = values;
  return true;
}

bool XtensaQemuTarget::PutRegs() {
  if (!Cache) return true;
  std::string text = "G";
  for (uint32_t v : *Cache) text += ToLe(v);
  const auto reply = Link.Transact(text);
  return reply && *reply == "OK";
}

uint32_t XtensaQemuTarget::Get(int Index) {
  if (Index < 0 || !Regs()) return 0;
  return (*Cache)[size_t(Index)];
}

void XtensaQemuTarget::Set(int Index, uint32_t Value) {
  if (Index < 0 || !Regs()) return;
  (*Cache)[size_t(Index)] = Value;
  PutRegs();
}

void XtensaQemuTarget::SyncDebugPoints() {
  for (const std::string& point : Points) Link.Transact("z" + point.substr(1));
  Points.clear();
  for (int k = 0; k < 2; ++k) {
    if (IbreakEnable & (1u << k)) Points.push_back("Z1," + Hex(IbreakA[k]) + ",3");
    if (DbreakC[k] & 0xC0000000) {
      const uint32_t length = WatchLength(DbreakC[k]);
      const char kind = (DbreakC[k] >> 30) == 3 ? '4' : (DbreakC[k] >> 30) == 2 ? '2' : '3';
      Points.push_back(std::string("Z") + kind + "," + Hex(DbreakA[k] & ~(length - 1)) + "," + Hex(length));
    }
  }
  for (const std::string& point : Points) Link.Transact(point);
}

// The stub's own write of a special register takes any value; the core's WSR keeps only
// what the register holds (SAR its 6 bits, reserved bits clear) and does not write a
// read-only register at all (CONFIGID, PRID: the instruction's exception). So the write is
// "wsr a3, Sr" run on the core with the value in a3, which is put back after it.
void XtensaQemuTarget::WriteSpecialAsTheCore(uint32_t Sr, uint32_t Value) {
  if (XtensaStubIndexOfSpecial(Sr) < 0 || !Regs()) return;
  const int a3 = kXtStubA0 + 3;
  const uint32_t savedA3 = Get(a3), savedDir = Dir;
  Set(a3, Value);
  Dir = 0x130000 | (Sr & 0xFF) << 8 | 3u << 4;  // WSR: op2 1, op1 3, sr, t = a3
  ExecuteDir();
  Dir = savedDir;
  Set(a3, savedA3);
}

// DIR run on the core: written to the scratch word, the PC set there, one step. An
// exception (the PC not just behind the instruction) is undone: every register as before.
void XtensaQemuTarget::ExecuteDir() {
  DosrBits &= ~kXtDosrException;
  if (!Regs()) return;
  const std::vector<uint32_t> saved = *Cache;
  std::vector<uint8_t> word;
  if (!Link.ReadMemory(kScratch, 4, &word) || word.size() != 4) return;
  const uint8_t code[4] = {uint8_t(Dir), uint8_t(Dir >> 8), uint8_t(Dir >> 16), word[3]};
  if (!Link.WriteMemory(kScratch, code, 4)) return;
  const uint32_t op0 = Dir & 0xF;
  const uint32_t length = op0 >= 8 && op0 <= 13 ? 2 : 3;
  Set(kXtStubPc, kScratch);
  Step();
  if (Regs() && Get(kXtStubPc) == kScratch + length) {
    // wsr/xsr DDR: the core wrote a word for the debugger.
    const uint32_t kind = Dir & 0xFF000F;
    if ((kind == 0x130000 || kind == 0x610000) && ((Dir >> 8) & 0xFF) == kDdr) DosrBits |= kXtDosrDodReady;
    (*Cache)[kXtStubPc] = saved[kXtStubPc];
  } else {
    DosrBits |= kXtDosrException;
    Cache = saved;
  }
  PutRegs();
  Link.WriteMemory(kScratch, word.data(), 4);
}

uint32_t XtensaQemuTarget::ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out,
                                      uint32_t Length, uint32_t Width) {
  if (Space != MemSpace::Xocd) return QcaSpiTarget::ReadMemory(Space, Address, Out, Length, Width);
  const bool wasRunning = (LookForStop(), IsRunning);
  if (wasRunning && !Halt()) return 0;
  uint32_t done = 0;
  while (done < Length) {
    const uint32_t n = std::min(kChunk, Length - done);
    std::vector<uint8_t> bytes;
    if (!Link.ReadMemory(Address + done, n, &bytes) || bytes.size() != n) break;
    std::copy(bytes.begin(), bytes.end(), Out + done);
    done += n;
  }
  if (wasRunning) Go();
  return done;
}

uint32_t XtensaQemuTarget::WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data,
                                       uint32_t Length, uint32_t Width) {
  if (Space != MemSpace::Xocd) return QcaSpiTarget::WriteMemory(Space, Address, Data, Length, Width);
  const bool wasRunning = (LookForStop(), IsRunning);
  if (wasRunning && !Halt()) return 0;
  uint32_t done = 0;
  while (done < Length) {
    const uint32_t n = std::min(kChunk, Length - done);
    if (!Link.WriteMemory(Address + done, Data + done, n)) break;
    done += n;
  }
  if (wasRunning) Go();
  return done;
}

uint32_t XtensaQemuTarget::ReadRegister(RegFile File, uint32_t Reg) {
  LookForStop();
  switch (File) {
    case RegFile::XocdJtag:
      if (IsRunning || !Link.Alive()) return 0;
      if (Reg == kXtTapReadDosr) return kXtDosrInOcdMode | DosrBits;
      if (Reg == kXtTapScanDdr) {
        DosrBits &= ~kXtDosrDodReady;  // the debugger took the core's word
        return Get(XtensaStubIndexOfSpecial(kDdr));
      }
      return 0;
    case RegFile::XocdGeneral:
      return IsRunning ? 0 : Get(kXtStubA0 + int(Reg & 15));
    case RegFile::XocdWindow:
      return IsRunning ? 0 : Get(kXtStubPhys + int(Reg % kXtStubPhysCount));
    case RegFile::XocdSpecial:
      if (IsRunning) return 0;
      if (Reg == kEpcDebug) return Get(kXtStubPc);
      if (Reg == kEpsDebug) return Get(XtensaStubIndexOfSpecial(kPs));
      if (Reg == kPs) return (Get(XtensaStubIndexOfSpecial(kPs)) & ~0xFu) | kDebugLevel;
      switch (Reg) {
        case 128: case 129: return IbreakA[Reg - 128];
        case 96: return IbreakEnable;
        case 144: case 145: return DbreakA[Reg - 144];
        case 160: case 161: return DbreakC[Reg - 160];
        case 233: return DebugCause;
      }
      return Get(XtensaStubIndexOfSpecial(Reg));
    default:
      return QcaSpiTarget::ReadRegister(File, Reg);
  }
}

void XtensaQemuTarget::WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) {
  LookForStop();
  if (IsRunning && (File == RegFile::XocdGeneral || File == RegFile::XocdSpecial)) return;
  switch (File) {
    case RegFile::XocdJtag:
      // Only the halted core takes instructions and data from the debugger.
      if (IsRunning || !Link.Alive()) return;
      if (Reg == kXtTapScanDdr) return Set(XtensaStubIndexOfSpecial(kDdr), Value);
      if (Reg == kXtTapLoadDi || Reg == kXtTapLoadWdi) Dir = Value & 0xFFFFFF;
      if (Reg == kXtTapExecuteDi || Reg == kXtTapLoadWdi) ExecuteDir();
      return;
    case RegFile::XocdGeneral:
      Set(kXtStubA0 + int(Reg & 15), Value);
      return;
    case RegFile::XocdSpecial: {
      const int ps = XtensaStubIndexOfSpecial(kPs);
      if (Reg == kEpcDebug) return Set(kXtStubPc, Value);
      if (Reg == kEpsDebug) return Set(ps, Value);
      // The interrupt level of PS is the debug exception's while halted.
      if (Reg == kPs) return Set(ps, (Value & ~0xFu) | (Get(ps) & 0xF));
      // The break registers stay the model's: written into QEMU they would make the core
      // take its own debug exception into the program's vector instead of a stop.
      switch (Reg) {
        case 128: case 129: IbreakA[Reg - 128] = Value; return SyncDebugPoints();
        case 96: IbreakEnable = Value; return SyncDebugPoints();
        case 144: case 145: DbreakA[Reg - 144] = Value; return SyncDebugPoints();
        case 160: case 161: DbreakC[Reg - 160] = Value; return SyncDebugPoints();
      }
      // QEMU stops on an assertion for a WINDOWBASE beyond its register file; the core
      // keeps its low bits.
      if (Reg == 72) return Set(XtensaStubIndexOfSpecial(Reg), Value % (kXtStubPhysCount / 4));
      WriteSpecialAsTheCore(Reg, Value);
      return;
    }
    default:
      QcaSpiTarget::WriteRegister(File, Reg, Value);
  }
}

void XtensaQemuTarget::Control(uint8_t Command, uint32_t Value, uint32_t Extra) {
  QcaSpiTarget::Control(Command, Value, Extra);  // the access log
  LookForStop();
  switch (Command) {
    case kPvCmdXocdCpuHaltControl:
      if (Value)
        Halt();
      else
        Go();
      return;
    case kPvCmdXocdCpuSingleStep:
      if (!IsRunning) Step();
      return;
    case kPvCmdXocdCpuReset:
      Halt();
      Cache.reset();
      Link.Monitor("system_reset");
      if (!Value) Go();
      return;
  }
}

std::unique_ptr<XtensaQemuTarget> StartXtensaQemuTarget(const XtensaQemuOptions& Options,
                                                        std::string* Error) {
  auto target = std::make_unique<XtensaQemuTarget>();
  if (!target->Start(Options, Error)) return nullptr;
  return target;
}

void RegisterXtensaQemuPvsimOptions() {
  AddQemuElfOption("--xtensa-qemu",
                   "  --xtensa-qemu ELF    the target is an Xtensa core (dc233c) in QEMU's -M sim\n"
                   "                       (qemu-system-xtensa) running ELF, behind XOCD\n",
                   [](const std::string& Elf, std::string* Error) -> std::unique_ptr<TargetModel> {
                     XtensaQemuOptions o;
                     o.Firmware = Elf;
                     return StartXtensaQemuTarget(o, Error);
                   });
}

}  // namespace pvsim::qemu
