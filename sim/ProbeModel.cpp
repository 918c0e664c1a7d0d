/*
 * Answers the requests a host sends to the simulated probe. Handle logs each request, serves the
 * probe's own commands from its configuration blocks, serial number and update state, and passes
 * the target command range to TargetAccess, which turns payloads into calls on the target model.
 * Events collected on the way travel in the response next to the reply, and power changes of the
 * target are noted before and after each access. Access widths set through SetConfig are kept and
 * steer later memory accesses. EncodePacket and DecodePacket convert between packets and their
 * bytes.
 */
#include "ProbeModel.h"

#include <algorithm>
#include <cstring>

#include "MirkApi.h"
#include "PvProtocol.h"
#include "SparseTarget.h"

namespace pvsim {

namespace {

// Handle drops the oldest entries beyond this, so a long run does not grow the log without end.
constexpr size_t kRequestLogLimit = 100000;

// Reads a little-endian word; bytes past the end count as 0, so handlers can read arguments from a
// short payload without checking its length. A payload of 34 12 gives 0x1234, and an offset behind
// the end gives 0.
uint32_t Word(const std::vector<uint8_t>& P, size_t At) {
  uint32_t V = 0;
  for (size_t i = 0; i < 4; ++i)
    if (At + i < P.size()) V |= uint32_t(P[At + i]) << (8 * i);
  return V;
}
uint8_t Byte(const std::vector<uint8_t>& P, size_t At) { return At < P.size() ? P[At] : 0; }

void PutWord(std::vector<uint8_t>& Out, uint32_t V) {
  for (int i = 0; i < 4; ++i) Out.push_back(uint8_t(V >> (8 * i)));
}
std::vector<uint8_t> WordReply(uint32_t V) {
  std::vector<uint8_t> Out;
  PutWord(Out, V);
  return Out;
}
// Copies the struct's memory as it is, so its layout is what a host reads. Moving or adding a
// field in such a block changes the reply.
template <typename T>
std::vector<uint8_t> BlockBytes(const T& Block) {
  const uint8_t* B = reinterpret_cast<const uint8_t*>(&Block);
  return std::vector<uint8_t>(B, B + sizeof(T));
}

// Sizes of the blocks the probe keeps; the ones a host may read are marked.
struct BlockShape {
  uint32_t Id;
  uint32_t Size;
  bool Readable;
};
// SetConfig refuses a block without a row here, and a read of it returns just its Id. Size is both
// the least a host must send and what is kept of it.
constexpr BlockShape kBlocks[] = {
    {kPvCfgInterface, sizeof(PvConfigInterface), true},
    {kPvCfgRamBusPort, sizeof(PvConfigRamBusPort), true},
    {kPvCfgMonitorUart, sizeof(PvConfigMonitorUart), true},
    {kPvCfgSdiSync, sizeof(PvConfigSdiSync), false},
    {kPvCfgAccessWidth, sizeof(PvConfigAccessWidth), false},
    {kPvCfgClockList, sizeof(PvConfigClockList), true},
    {kPvCfgSerialNumber, sizeof(PvConfigSerialNumber), false},
    {kPvCfgAssertion, sizeof(PvAssertRecord), true},
    {kPvCfgException, sizeof(PvExceptionRecord), true},
};
const BlockShape* ShapeOf(uint32_t Id) {
  for (const auto& S : kBlocks)
    if (S.Id == Id) return &S;
  return nullptr;
}

// The memory space of a chunked read or write command; false for other commands.
bool MemoryCommand(uint8_t Command, MemSpace* Space, bool* Write) {
  // Each memory space has one pair of codes, so a new space needs just one more row. On false
  // neither output is set, and the caller must not read them.
  struct Row {
    uint8_t Read, Write;
    MemSpace Space;
  };
  static constexpr Row Rows[] = {
      {kPvCmdSdiReadMem, kPvCmdSdiWriteMem, MemSpace::Sdi},
      {kPvCmdSdiHalReadMem, kPvCmdSdiHalWriteMem, MemSpace::SdiHal},
      {kPvCmdOciReadMem, kPvCmdOciWriteMem, MemSpace::Oci},
      {kPvCmdSwdReadMem, kPvCmdSwdWriteMem, MemSpace::Swd},
      {kPvCmdEjtagReadMem, kPvCmdEjtagWriteMem, MemSpace::Ejtag},
      {kPvCmdXocdReadMem, kPvCmdXocdWriteMem, MemSpace::Xocd},
      {kPvCmdQcaReadSpi, kPvCmdQcaWriteSpi, MemSpace::QcaSpi},
  };
  for (const auto& R : Rows) {
    if (Command == R.Read || Command == R.Write) {
      *Space = R.Space;
      *Write = Command == R.Write;
      return true;
    }
  }
  return false;
}

// Requests that only act on the target, with their prefix word as the argument.
bool ControlCommand(uint8_t Command) {
  // TargetAccess answers these with an empty payload. A command that needs more than the first
  // word, such as the one setting the EJTAG interrupts from two bytes, belongs in its switch
  // instead.
  switch (Command) {
    case kPvCmdSdiReset: case kPvCmdSdiZorvanEnable: case kPvCmdSdiCpuResetControl:
    case kPvCmdSdiCpuHaltControl: case kPvCmdSdiCpuFreezeControl: case kPvCmdSdiCpuStepControl:
    case kPvCmdOciReset: case kPvCmdOciSetPC: case kPvCmdOciCpuReset: case kPvCmdOciCpuHaltControl:
    case kPvCmdOciCpuStep: case kPvCmdOciBurstMode: case kPvCmdSwdReset: case kPvCmdEjtagReset:
    case kPvCmdEjtagCpuHaltControl: case kPvCmdEjtagCpuStepControl: case kPvCmdEjtagCpuReset:
    case kPvCmdSetBps: case kPvCmdXocdReset: case kPvCmdXocdCpuHaltControl:
    case kPvCmdXocdCpuSingleStep: case kPvCmdXocdCpuReset:
      return true;
    default:
      return false;
  }
}

// The EJTAG access method of a memory request: a single aligned word, else a block of
// the bus width (bytes when none is set).
uint32_t EjtagAccessMethod(bool Write, uint32_t Address, uint32_t Length, uint32_t Width) {
  // The single-word case is tested first and wins over any width. Reading 4 bytes at 0x1000 gives
  // 1, and writing them gives 5. The same 4 bytes at 0x1002 with width 2 give 3 for a read and 7
  // for a write.
  enum : uint32_t { kRead32 = 1, kReadBlock32 = 2, kReadBlock16 = 3, kReadBlock8 = 4 };
  constexpr uint32_t kWriteOffset = 4;  // Write32 5, WriteBlock32 6, WriteBlock16 7, WriteBlock8 8
  uint32_t Method = kReadBlock8;
  if (Length == 4 && !(Address & 3))
    Method = kRead32;
  else if (Width == 4)
    Method = kReadBlock32;
  else if (Width == 2)
    Method = kReadBlock16;
  return Write ? Method + kWriteOffset : Method;
}

}  // namespace

std::vector<uint8_t> EncodePacket(const SimPacket& Packet) {
  std::vector<uint8_t> Out;
  Out.reserve(4 + Packet.Payload.size());
  Out.push_back(Packet.Command);
  Out.push_back(Packet.Sequence);
  // The length field has 16 bits, low byte first, so a payload must stay within 65535 bytes. 258
  // bytes go out as 02 01.
  uint16_t Length = uint16_t(Packet.Payload.size());
  Out.push_back(uint8_t(Length));
  Out.push_back(uint8_t(Length >> 8));
  Out.insert(Out.end(), Packet.Payload.begin(), Packet.Payload.end());
  return Out;
}

// The claimed length must match the transfer exactly, so a cut and a padded packet both fail. Out
// is left alone on failure. The minimum size is tested first because the length bytes are read
// next.
bool DecodePacket(const uint8_t* Bytes, size_t Length, SimPacket* Out) {
  if (Length < kPvPacketHeader) return false;
  uint32_t PayloadLength = Bytes[2] | uint32_t(Bytes[3]) << 8;
  if (PayloadLength != Length - kPvPacketHeader) return false;
  Out->Command = Bytes[0];
  Out->Sequence = Bytes[1];
  Out->Payload.assign(Bytes + kPvPacketHeader, Bytes + Length);
  return true;
}

// Gives the probe the blocks a host can read before it has set anything. The sync, access width
// and serial number blocks are left out: they are not readable, so a read returns their Id either
// way.
ProbeModel::ProbeModel(std::unique_ptr<TargetModel> Target) {
  SetTarget(std::move(Target));
  PvConfigInterface If{kPvCfgInterface, 1, 0, 3, 0, 3, 0};
  Blocks[kPvCfgInterface] = BlockBytes(If);
  PvConfigRamBusPort Port{kPvCfgRamBusPort, 0, 0, 0, {0, 0}};
  Blocks[kPvCfgRamBusPort] = BlockBytes(Port);
  PvConfigMonitorUart Uart{kPvCfgMonitorUart, 115200, 7, {0, 0}};
  Blocks[kPvCfgMonitorUart] = BlockBytes(Uart);
  PvConfigClockList Clocks{};
  Clocks.Id = kPvCfgClockList;
  const uint32_t List[] = {1036800, 921600, 460800, 230400, 115200};
  std::copy(std::begin(List), std::end(List), Clocks.Clocks);
  Blocks[kPvCfgClockList] = BlockBytes(Clocks);
  // Until they are set, the numbers in both records read as all ones.
  SetAssertion(0xFFFF, 0xFFFF, std::string(12, '\xFF'));
  SetException(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
}

// A null target becomes an empty SparseTarget, so TargetPtr can be used without a check. The power
// state is not updated here; the next target command compares it and reports a change.
void ProbeModel::SetTarget(std::unique_ptr<TargetModel> Target) {
  TargetPtr = Target ? std::move(Target) : std::make_unique<SparseTarget>();
}

// Null when the target is some other model.
SparseTarget* ProbeModel::Sparse() { return dynamic_cast<SparseTarget*>(TargetPtr.get()); }

std::vector<uint8_t> ProbeModel::ConfigBlock(uint32_t Id) const {
  auto It = Blocks.find(Id);
  return It == Blocks.end() ? std::vector<uint8_t>{} : It->second;
}

// Stores the block as given, without SetConfig's checks and side effects, so it can also place
// blocks a host may not write, or of an odd size.
void ProbeModel::SetConfigBlock(uint32_t Id, std::vector<uint8_t> Block) { Blocks[Id] = std::move(Block); }

void ProbeModel::SetAssertion(uint16_t Line, uint16_t Ticks, const std::string& File) {
  PvAssertRecord R{};
  R.Id = kPvCfgAssertion;
  R.Line = Line;
  R.Ticks = Ticks;
  memset(R.File, 0, sizeof R.File);
  // A longer name is cut to the field and then has no closing NUL; a shorter one is followed by
  // zeros.
  memcpy(R.File, File.data(), std::min(File.size(), sizeof R.File));
  Blocks[kPvCfgAssertion] = BlockBytes(R);
}

void ProbeModel::SetException(uint32_t Value, uint32_t Pc, uint32_t Addr, uint32_t Status) {
  PvExceptionRecord R{kPvCfgException, Value, Pc, Addr, Status};
  Blocks[kPvCfgException] = BlockBytes(R);
}

// The payload is the event Id followed by its words, each 4 bytes, low byte first.
SimPacket ProbeModel::MakeEvent(uint32_t Id, const std::vector<uint32_t>& Words) {
  SimPacket E;
  E.Command = kPvCmdEvent;
  PutWord(E.Payload, Id);
  for (uint32_t W : Words) PutWord(E.Payload, W);
  return E;
}

// The event waits for the next request of any kind and leaves with that response.
void ProbeModel::QueueEvent(uint32_t Id, const std::vector<uint32_t>& Words) {
  PendingEvents.push_back(MakeEvent(Id, Words));
}

// One event goes out per change of power, carrying 1 for up and 0 for down; an unchanged state
// adds none. It also refreshes TargetPowered, which Handle reads right after.
void ProbeModel::NoteTarget(std::vector<SimPacket>& Events) {
  const bool Up = TargetPtr->Present();
  if (Up == TargetPowered) return;
  TargetPowered = Up;
  Events.push_back(MakeEvent(kPvEvLinkState, {Up ? 1u : 0u}));
}

// Clears what was recorded about the host's requests. Blocks, widths, the serial number and
// waiting events stay.
void ProbeModel::ClearRecords() {
  RequestLog.clear();
  Closes.clear();
  Led = -1;
}

// Both ends of an area belong to it. With 0x1000-0x1FFF set to code 1 and then 0x1800-0x18FF to
// code 3, address 0x1810 gives 1 byte and 0x1000 gives 2. The result is 0 when no area covers the
// address, and also when the deciding area has another code, even if an older one matches.
uint32_t ProbeModel::WidthAt(uint32_t Address) const {
  // The last area set that covers the address decides; codes 1, 2, 3 are 16, 32, 8 bits.
  for (auto It = Widths.rbegin(); It != Widths.rend(); ++It) {
    if (Address >= It->Start && Address <= It->End) {
      switch (It->Width) {
        case 1: return 2;
        case 2: return 4;
        case 3: return 1;
        default: return 0;
      }
    }
  }
  return 0;
}

// A refused block leaves no trace, and Handle answers with the same empty reply as for an accepted
// one, so the host sees no difference.
void ProbeModel::SetConfig(const std::vector<uint8_t>& Block, std::vector<SimPacket>& Events) {
  uint32_t Id = Word(Block, 0);
  const BlockShape* Shape = ShapeOf(Id);
  // A block the probe does not know, that only it writes, or that is too short is not taken.
  if (!Shape || Id == kPvCfgClockList || Id == kPvCfgAssertion || Id == kPvCfgException ||
      Block.size() < Shape->Size)
    return;
  // Bytes behind the known size are cut off, so a stored block has exactly its shape's size.
  std::vector<uint8_t> B(Block.begin(), Block.begin() + Shape->Size);
  switch (Id) {
    case kPvCfgInterface: {
      PvConfigInterface If;
      memcpy(&If, B.data(), sizeof If);
      // Interface 0 asks the probe to find out by itself. The finding goes out as an event, while
      // the stored block keeps the 0.
      if (If.JtagInterface == 0)
        Events.push_back(MakeEvent(kPvEvAutodetect, {DetectedInterface, DetectedClock}));
      break;
    }
    case kPvCfgRamBusPort: {
      PvConfigRamBusPort Port;
      memcpy(&Port, B.data(), sizeof Port);
      // This flag bit follows the mode, whatever the host sent: mode 2 with flags 0 is stored as
      // 2, and mode 0 with flags 3 as 1.
      Port.Flags = Port.Mode == 2 ? Port.Flags | 2 : Port.Flags & ~2u;
      B = BlockBytes(Port);
      break;
    }
    case kPvCfgAccessWidth: {
      PvConfigAccessWidth W;
      memcpy(&W, B.data(), sizeof W);
      // Areas add up in Widths, whereas the block stored below holds just the latest one.
      Widths.push_back({W.Width, W.Start, W.End});
      break;
    }
    case kPvCfgSerialNumber:
      // The new number shows up as the second word of later version replies.
      Serial = Word(B, 4);
      break;
    default:
      break;
  }
  // Stored after the switch so that the corrected port flags are kept.
  Blocks[Id] = std::move(B);
}

ProbeResponse ProbeModel::Handle(const SimPacket& Request) {
  // Logged before the command is looked at, so unknown requests are recorded too.
  RequestLog.push_back({Request.Command, Request.Sequence, uint16_t(Request.Payload.size()),
                        Word(Request.Payload, 0)});
  while (RequestLog.size() > kRequestLogLimit) RequestLog.pop_front();

  ProbeResponse R;
  // Events queued earlier go ahead of those this request causes.
  R.Events.swap(PendingEvents);
  const std::vector<uint8_t>& P = Request.Payload;
  // Without a value the request stays unanswered; an empty vector is a reply without payload.
  // Cases that only acknowledge must therefore call emplace.
  std::optional<std::vector<uint8_t>> Reply;
  switch (Request.Command) {
    case kPvCmdVersion:
      Reply = WordReply(ProtocolVersion);
      PutWord(*Reply, Serial);
      break;
    case kPvCmdGetConfig: {
      uint32_t Id = Word(P, 0);
      const BlockShape* Shape = ShapeOf(Id);
      auto It = Blocks.find(Id);
      // Blocks the host cannot read, and unknown ones, come back as their Id word alone.
      Reply = Shape && Shape->Readable && It != Blocks.end() ? It->second : WordReply(Id);
      break;
    }
    case kPvCmdSetConfig:
      SetConfig(P, R.Events);
      Reply.emplace();
      break;
    case kPvCmdClose:
      // A close gets no reply; the After mark tells the caller that the session ended.
      Closes.push_back(Word(P, 0));
      R.After = ProbeAfter::Closed;
      break;
    case kPvCmdLed:
      Led = int32_t(Word(P, 0));
      Reply.emplace();
      break;
    case kPvCmdMail: {
      UpdateAction Action;
      Reply = Update.Handle(P.data(), P.size(), &Action);
      if (Action == UpdateAction::EnterUpdater) R.After = ProbeAfter::EnterUpdater;
      else if (Action == UpdateAction::StartApplication) R.After = ProbeAfter::Restart;
      break;
    }
    case kPvCmdLoopback:
      Reply = P;
      break;
    default:
      if (Request.Command >= kPvFirstTargetCommand && Request.Command <= kPvLastCommand) {
        // A target without power answers nothing, as over a wire with nobody at its end:
        // reads come back empty and writes do nothing. The host learns of the change
        // before the reply, also when the target went away during this very access.
        NoteTarget(R.Events);
        Reply = TargetPowered ? TargetAccess(Request.Command, P, R.Events) : std::vector<uint8_t>{};
        NoteTarget(R.Events);
        if (!TargetPowered && Reply) Reply->clear();
      }
      // Anything else is not a command of this probe: no answer.
      break;
  }
  if (Reply) {
    // A reply list can outgrow a packet, so its tail is cut here instead of in each command.
    if (Reply->size() > kPvMaxPayload) Reply->resize(kPvMaxPayload);
    // The command and sequence number are echoed, which lets a host match the reply to its
    // request.
    R.Reply = SimPacket{Request.Command, Request.Sequence, std::move(*Reply)};
  }
  return R;
}

// Tries the memory commands first, then the plain control commands, then the switch. An empty
// result is a valid reply, and nullopt means the code is unknown. Handle has checked the target's
// power before calling.
std::optional<std::vector<uint8_t>> ProbeModel::TargetAccess(uint8_t Command, const std::vector<uint8_t>& P,
                                                             std::vector<SimPacket>& Events) {
  TargetModel& T = *TargetPtr;
  std::vector<uint8_t> Out;
  MemSpace Space;
  bool Write;
  if (MemoryCommand(Command, &Space, &Write)) {
    uint32_t Address = Word(P, 0);
    // Done counts the bytes that were moved, and Done below Length triggers the error events
    // further down. With 16 bytes asked at 0x1000 and 8 done, the EJTAG event names 0x1008. A zero
    // Length skips the target and raises no event.
    uint32_t Length = 0, Done = 0;
    if (Write) {
      // A write carries its data behind the address word, so 12 payload bytes write 8.
      Length = P.size() > 4 ? uint32_t(P.size() - 4) : 0;
      if (Length) Done = T.WriteMemory(Space, Address, P.data() + 4, Length, WidthAt(Address));
    } else {
      // The host's length is capped before the buffer is sized by it.
      Length = std::min<uint32_t>(Word(P, 4), kPvMaxChunk);
      Out.resize(Length);
      // The buffer is cut to what the target delivered, so a partly failed read gives a shorter
      // reply.
      Out.resize(Length ? T.ReadMemory(Space, Address, Out.data(), Length, WidthAt(Address)) : 0);
      Done = uint32_t(Out.size());
    }
    // The EJTAG probe moves memory through the core's processor accesses: one that the
    // core could not do is reported as an access error (its method and address) before
    // the reply, which for a write carries nothing else.
    if (Space == MemSpace::Ejtag && Done < Length)
      Events.push_back(MakeEvent(kPvEvAccessError, {EjtagAccessMethod(Write, Address, Length, WidthAt(Address)),
                                                    Address + Done}));
    // The SDI+ probe moves memory by the target's DMA: a transfer that the bus does not finish
    // (nothing answers there) never says it is done, and the probe reports the DMA time-out
    // before the reply, for a write as for a read.
    if (Space == MemSpace::Sdi && Done < Length) Events.push_back(MakeEvent(kPvEvSdiDmaTimeout, {}));
    return Out;
  }
  if (ControlCommand(Command)) {
    T.Control(Command, Word(P, 0), 0);
    return Out;
  }
  // Register lists {Count, Count x {Reg, Value}}: reads answer the list with the values.
  auto RegList = [&](RegFile File, bool IsWrite) {
    // The count is limited to the pairs that came along: a count of 5 in a 20-byte payload handles
    // 2. Read requests carry the value slots too.
    uint32_t Count = std::min<uint32_t>(Word(P, 0), P.size() >= 4 ? uint32_t((P.size() - 4) / 8) : 0);
    PutWord(Out, Count);
    for (uint32_t i = 0; i < Count; ++i) {
      uint32_t Reg = Word(P, 4 + 8 * i);
      if (IsWrite) {
        T.WriteRegister(File, Reg, Word(P, 8 + 8 * i));
      } else {
        PutWord(Out, Reg);
        PutWord(Out, T.ReadRegister(File, Reg));
      }
    }
    // The count was put in before the loop; a write answers with nothing.
    if (IsWrite) Out.clear();
  };
  // Reads of Count registers, numbered 0.. or listed after the count.
  auto RegBlock = [&](RegFile File, bool Listed) {
    // Unlike the lists above, the reply holds bare values without count or register numbers.
    uint32_t Count = std::min<uint32_t>(Word(P, 0), kPvMaxChunk / 4);
    // A count of 5 in a 12-byte payload reads the 2 registers listed.
    if (Listed) Count = std::min<uint32_t>(Count, P.size() >= 4 ? uint32_t((P.size() - 4) / 4) : 0);
    for (uint32_t i = 0; i < Count; ++i) PutWord(Out, T.ReadRegister(File, Listed ? Word(P, 4 + 4 * i) : i));
  };
  switch (Command) {
    case kPvCmdJtagReset:
      return WordReply(T.JtagReset());
    case kPvCmdJtagSetPin:
      T.JtagSetPin(Word(P, 0), Byte(P, 4));
      return Out;
    case kPvCmdJtagGetPin:
      return std::vector<uint8_t>{T.JtagGetPin(Word(P, 0))};
    case kPvCmdJtagGotoState:
      T.JtagGotoState(Word(P, 0));
      return Out;
    case kPvCmdJtagShift: {
      // Rounds up to whole bytes, 13 bits to 2. The sum is done in 64 bits because adding 7 to a
      // huge bit count would wrap in 32.
      uint32_t Bytes = std::min<uint32_t>((uint64_t(Word(P, 0)) + 7) / 8, kPvMaxChunk);
      std::vector<uint8_t> Tdi(Bytes, 0);
      // Input bytes the host left out are shifted as 0.
      for (uint32_t i = 0; i < Bytes && 4 + i < P.size(); ++i) Tdi[i] = P[4 + i];
      Out.resize(Bytes);
      // The bit count is capped as well, so the target stays within both buffers.
      T.JtagShift(std::min<uint32_t>(Word(P, 0), Bytes * 8), Tdi.data(), Out.data());
      return Out;
    }
    case kPvCmdSdiReadSdiReg: RegList(RegFile::SdiReg, false); return Out;
    case kPvCmdSdiWriteSdiReg: RegList(RegFile::SdiReg, true); return Out;
    case kPvCmdSdiReadCpuReg: RegList(RegFile::SdiCpu, false); return Out;
    case kPvCmdSdiWriteCpuReg: RegList(RegFile::SdiCpu, true); return Out;
    case kPvCmdSdiHalRegList: RegList(RegFile::SdiHal, false); return Out;
    case kPvCmdSdiClockControl:
      return WordReply(T.Query(Command, Word(P, 0), Byte(P, 4)));
    case kPvCmdOciReadId:
      return WordReply(T.Query(Command, Word(P, 0), 0));
    case kPvCmdOciStatus:
      return WordReply(T.Query(Command, 0, 0));
    case kPvCmdOciGetPC: {
      uint32_t Pc = T.Query(Command, 0, 0);
      // The program counter is answered as 16 bits, low byte first.
      return std::vector<uint8_t>{uint8_t(Pc), uint8_t(Pc >> 8)};
    }
    case kPvCmdOciWriteTrigger: {
      uint8_t Trigger[5];
      for (int i = 0; i < 5; ++i) Trigger[i] = Byte(P, 1 + i);
      T.OciWriteTrigger(Byte(P, 0), Trigger);
      return Out;
    }
    case kPvCmdSwdReadApReg:
      // The bytes are handed over in reverse payload order. The write below uses the same order
      // and takes its value from offset 4, so byte 3 is unused.
      return WordReply(T.ReadRegister(RegFile::SwdAp, SwdApRegNumber(Byte(P, 2), Byte(P, 1), Byte(P, 0))));
    case kPvCmdSwdWriteApReg:
      T.WriteRegister(RegFile::SwdAp, SwdApRegNumber(Byte(P, 2), Byte(P, 1), Byte(P, 0)), Word(P, 4));
      return Out;
    case kPvCmdSwdAction:
      return WordReply(T.Query(Command, Word(P, 0), Word(P, 4)));
    case kPvCmdEjtagSetInts:
      T.Control(Command, Byte(P, 0), Byte(P, 1));
      return Out;
    case kPvCmdEjtagReadJtag:
      return WordReply(T.ReadRegister(RegFile::EjtagJtag, Word(P, 0)));
    case kPvCmdEjtagReadCp0:
      return WordReply(T.ReadRegister(RegFile::EjtagCp0, Cp0RegNumber(Byte(P, 0), Byte(P, 1))));
    case kPvCmdEjtagWriteCp0:
      T.WriteRegister(RegFile::EjtagCp0, Cp0RegNumber(Byte(P, 0), Byte(P, 1)), Word(P, 4));
      return Out;
    case kPvCmdEjtagReadCpuReg:
      return WordReply(T.ReadRegister(RegFile::EjtagCpu, Word(P, 0)));
    case kPvCmdEjtagReadCpuRegs: RegBlock(RegFile::EjtagCpu, false); return Out;
    case kPvCmdEjtagWriteCpuReg:
      T.WriteRegister(RegFile::EjtagCpu, Word(P, 0), Word(P, 4));
      return Out;
    case kPvCmdPcSampling: {
      // The host gives a size in bytes; 10 bytes allow 2 samples.
      uint32_t Max = std::min<uint32_t>(Word(P, 4), kPvMaxChunk) / 4;
      for (uint32_t S : T.PcSamples(Word(P, 0), Max)) PutWord(Out, S);
      // Holds the reply to that size even if the target returns more samples than asked.
      Out.resize(std::min<size_t>(Out.size(), Max * 4));
      return Out;
    }
    case kPvCmdXocdReadJtag:
      return WordReply(T.ReadRegister(RegFile::XocdJtag, Word(P, 0)));
    case kPvCmdXocdReadGeneralRegs: RegBlock(RegFile::XocdGeneral, true); return Out;
    case kPvCmdXocdWriteGeneralReg:
      T.WriteRegister(RegFile::XocdGeneral, Word(P, 0), Word(P, 4));
      return Out;
    case kPvCmdXocdReadSpecialRegs: RegBlock(RegFile::XocdSpecial, true); return Out;
    case kPvCmdXocdWriteSpecialReg:
      T.WriteRegister(RegFile::XocdSpecial, Word(P, 0), Word(P, 4));
      return Out;
    case kPvCmdXocdReadWindowRegs: RegBlock(RegFile::XocdWindow, false); return Out;
    case kPvCmdQcaCtlSpi:
      return T.QcaControl(Word(P, 0), Word(P, 4), Word(P, 8));
    default:
      return std::nullopt;  // a code in the range that this probe does not know
  }
}

}  // namespace pvsim
