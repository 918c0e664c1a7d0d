// The probe's answers to every kind of request, without any transport.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "MirkApi.h"
#include "ProbeModel.h"
#include "PvProtocol.h"
#include "SparseTarget.h"
#include "UpdateService.h"

using namespace pvsim;

namespace {

std::vector<uint8_t> Words(std::initializer_list<uint32_t> List) {
  std::vector<uint8_t> Out;
  for (uint32_t W : List)
    for (int i = 0; i < 4; ++i) Out.push_back(uint8_t(W >> (8 * i)));
  return Out;
}
uint32_t WordAt(const std::vector<uint8_t>& B, size_t At) {
  uint32_t V = 0;
  for (int i = 0; i < 4; ++i) V |= uint32_t(B.at(At + i)) << (8 * i);
  return V;
}
std::vector<uint8_t> Cat(std::vector<uint8_t> A, const std::vector<uint8_t>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

class ProbeModelTest : public ::testing::Test {
 protected:
  SimPacket Request(uint8_t Command, std::vector<uint8_t> Payload = {}) {
    return SimPacket{Command, ++Seq, std::move(Payload)};
  }
  // The reply payload; fails the test when there is no reply.
  std::vector<uint8_t> Ask(uint8_t Command, std::vector<uint8_t> Payload = {}) {
    SimPacket R = Request(Command, std::move(Payload));
    ProbeResponse Resp = Probe.Handle(R);
    EXPECT_TRUE(Resp.Reply.has_value()) << "command " << int(Command);
    if (!Resp.Reply) return {};
    EXPECT_EQ(Resp.Reply->Command, Command);
    EXPECT_EQ(Resp.Reply->Sequence, R.Sequence);
    return Resp.Reply->Payload;
  }
  SparseTarget& Target() { return *Probe.Sparse(); }

  ProbeModel Probe;
  uint8_t Seq = 0;
};

TEST(PacketCoding, EncodeAndDecodeCheckTheLengthWord) {
  SimPacket P{0x18, 0xFE, {1, 2, 3}};
  std::vector<uint8_t> T = EncodePacket(P);
  EXPECT_EQ(T, (std::vector<uint8_t>{0x18, 0xFE, 3, 0, 1, 2, 3}));
  SimPacket Back;
  ASSERT_TRUE(DecodePacket(T.data(), T.size(), &Back));
  EXPECT_EQ(Back.Payload, P.Payload);
  EXPECT_FALSE(DecodePacket(T.data(), 3, &Back));
  EXPECT_FALSE(DecodePacket(T.data(), T.size() - 1, &Back));
  T.push_back(0);
  EXPECT_FALSE(DecodePacket(T.data(), T.size(), &Back));
}

TEST_F(ProbeModelTest, VersionLedLoopbackAndCloseValues) {
  Probe.ProtocolVersion = 0x105;
  Probe.Serial = 0xABCD1234;
  EXPECT_EQ(Ask(kPvCmdVersion), Words({0x105, 0xABCD1234}));
  EXPECT_TRUE(Ask(kPvCmdLed, Words({1})).empty());
  EXPECT_EQ(Probe.LedMode(), 1);
  std::vector<uint8_t> Data(1028);
  for (size_t i = 0; i < Data.size(); ++i) Data[i] = uint8_t(i * 7);
  EXPECT_EQ(Ask(kPvCmdLoopback, Data), Data);

  ProbeResponse Close = Probe.Handle(Request(kPvCmdClose, Words({0x55})));
  EXPECT_FALSE(Close.Reply);
  EXPECT_EQ(Close.After, ProbeAfter::Closed);
  EXPECT_EQ(Probe.CloseValues(), std::vector<uint32_t>{0x55});
  // Codes outside the command set get no answer, but are recorded.
  EXPECT_FALSE(Probe.Handle(Request(0)).Reply);
  EXPECT_FALSE(Probe.Handle(Request(kPvLastCommand + 1)).Reply);
  EXPECT_FALSE(Probe.Handle(Request(kPvCmdEvent)).Reply);
  ASSERT_EQ(Probe.Requests().size(), 7u);
  EXPECT_EQ(Probe.Requests()[3].Command, kPvCmdClose);
  EXPECT_EQ(Probe.Requests()[3].Prefix, 0x55u);
}

TEST_F(ProbeModelTest, ConfigurationBlocksKeepWhatTheProbeKeeps) {
  // Readable blocks come back whole, Id first.
  std::vector<uint8_t> If = Ask(kPvCmdGetConfig, Words({kPvCfgInterface}));
  ASSERT_EQ(If.size(), sizeof(PvConfigInterface));
  EXPECT_EQ(WordAt(If, 0), uint32_t(kPvCfgInterface));
  std::vector<uint8_t> Clocks = Ask(kPvCmdGetConfig, Words({kPvCfgClockList}));
  ASSERT_EQ(Clocks.size(), sizeof(PvConfigClockList));
  EXPECT_NE(WordAt(Clocks, 4), 0u);
  // The empty assertion and exception records are all 0xFF after the Id.
  std::vector<uint8_t> Assert = Ask(kPvCmdGetConfig, Words({kPvCfgAssertion}));
  ASSERT_EQ(Assert.size(), 20u);
  EXPECT_EQ(WordAt(Assert, 4), 0xFFFFFFFFu);
  // Write-only and unknown blocks come back as the Id word alone.
  for (uint32_t Id : {uint32_t(kPvCfgSdiSync), uint32_t(kPvCfgSerialNumber), 0x99u})
    EXPECT_EQ(Ask(kPvCmdGetConfig, Words({Id})), Words({Id})) << Id;

  // Block 2: the mapped flag follows the mode; the kept words stay as sent.
  EXPECT_TRUE(Ask(kPvCmdSetConfig, Words({kPvCfgRamBusPort, 2, 0, 0x1234, 7, 8})).empty());
  EXPECT_EQ(Ask(kPvCmdGetConfig, Words({kPvCfgRamBusPort})), Words({kPvCfgRamBusPort, 2, 2, 0x1234, 7, 8}));
  Ask(kPvCmdSetConfig, Words({kPvCfgRamBusPort, 0, 2, 0x1234, 7, 8}));
  EXPECT_EQ(WordAt(Ask(kPvCmdGetConfig, Words({kPvCfgRamBusPort})), 8), 0u);
  // A block shorter than its size is not taken; a longer one is cut to its size.
  Ask(kPvCmdSetConfig, Words({kPvCfgMonitorUart, 9600}));
  EXPECT_EQ(WordAt(Ask(kPvCmdGetConfig, Words({kPvCfgMonitorUart})), 4), 115200u);
  Ask(kPvCmdSetConfig, Words({kPvCfgMonitorUart, 9600, 1, 0, 0, 0xEEEE}));
  EXPECT_EQ(Ask(kPvCmdGetConfig, Words({kPvCfgMonitorUart})), Words({kPvCfgMonitorUart, 9600, 1, 0, 0}));
  // The host cannot overwrite what only the probe writes.
  Ask(kPvCmdSetConfig, Cat(Words({kPvCfgAssertion}), std::vector<uint8_t>(16, 0)));
  EXPECT_EQ(WordAt(Ask(kPvCmdGetConfig, Words({kPvCfgAssertion})), 4), 0xFFFFFFFFu);
  // Block 0x80 gives the probe a new serial number.
  Ask(kPvCmdSetConfig, Words({kPvCfgSerialNumber, 0x4711}));
  EXPECT_EQ(WordAt(Ask(kPvCmdVersion), 4), 0x4711u);
}

TEST_F(ProbeModelTest, AutoInterfaceReportsTheDetectionBeforeTheReply) {
  Probe.DetectedInterface = 2;
  Probe.DetectedClock = 1036800;
  ProbeResponse R = Probe.Handle(Request(kPvCmdSetConfig, Words({kPvCfgInterface, 0, 0, 1, 0, 1, 0})));
  ASSERT_EQ(R.Events.size(), 1u);
  EXPECT_EQ(R.Events[0].Command, kPvCmdEvent);
  EXPECT_EQ(R.Events[0].Payload, Words({kPvEvAutodetect, 2, 1036800}));
  ASSERT_TRUE(R.Reply);
  // A fixed interface reports nothing; queued events go out with the next reply.
  EXPECT_TRUE(Probe.Handle(Request(kPvCmdSetConfig, Words({kPvCfgInterface, 1, 0, 1, 0, 1, 0}))).Events.empty());
  Probe.QueueEvent(kPvEvLinkState, {3});
  Probe.QueueEvent(kPvEvNotReady, {});
  R = Probe.Handle(Request(kPvCmdLed, Words({0})));
  ASSERT_EQ(R.Events.size(), 2u);
  EXPECT_EQ(R.Events[0].Payload, Words({kPvEvLinkState, 3}));
  EXPECT_EQ(R.Events[1].Payload, Words({kPvEvNotReady}));
  EXPECT_TRUE(Probe.Handle(Request(kPvCmdLed, Words({0}))).Events.empty());
}

// A plain target whose power can go, also in the middle of an access.
class PoweredTarget : public SparseTarget {
 public:
  bool Power = true;
  bool LoseDuringRead = false;
  bool Present() override { return Power; }
  uint32_t ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width) override {
    const uint32_t N = SparseTarget::ReadMemory(Space, Address, Out, Length, Width);
    if (LoseDuringRead) Power = false;
    return N;
  }
};

TEST(ProbeTargetPower, ATargetWithoutPowerAnswersNothingAndTheLinkStateSaysSo) {
  auto Owned = std::make_unique<PoweredTarget>();
  PoweredTarget& T = *Owned;
  T.Memory(MemSpace::Swd).Load(0x100, {1, 2, 3, 4});
  ProbeModel Probe(std::move(Owned));
  uint8_t Seq = 0;
  auto Handle = [&](uint8_t Command, std::vector<uint8_t> Payload) {
    return Probe.Handle(SimPacket{Command, ++Seq, std::move(Payload)});
  };
  const std::vector<uint8_t> LinkDown = Words({kPvEvLinkState, 0}), LinkUp = Words({kPvEvLinkState, 1});

  ProbeResponse R = Handle(kPvCmdSwdReadMem, Words({0x100, 4}));
  EXPECT_TRUE(R.Events.empty());
  EXPECT_EQ(R.Reply->Payload, (std::vector<uint8_t>{1, 2, 3, 4}));

  // The power goes during a read: the link-state event comes before the reply, which
  // carries no data.
  T.LoseDuringRead = true;
  R = Handle(kPvCmdSwdReadMem, Words({0x100, 4}));
  ASSERT_EQ(R.Events.size(), 1u);
  EXPECT_EQ(R.Events[0].Payload, LinkDown);
  ASSERT_TRUE(R.Reply);
  EXPECT_TRUE(R.Reply->Payload.empty());
  EXPECT_FALSE(Probe.TargetUp());

  // From then on nothing answers and nothing reaches the target; the change is told once.
  T.LoseDuringRead = false;
  const struct {
    uint8_t Command;
    std::vector<uint8_t> Payload;
  } Dead[] = {{kPvCmdSwdReadMem, Words({0x100, 4})},
              {kPvCmdSwdWriteMem, Words({0x100, 0x55555555})},
              {kPvCmdSwdReadApReg, Words({0x0F03})},
              {kPvCmdJtagReset, {}}};
  T.ClearLog();
  for (const auto& D : Dead) {
    R = Handle(D.Command, D.Payload);
    EXPECT_TRUE(R.Events.empty()) << int(D.Command);
    ASSERT_TRUE(R.Reply) << int(D.Command);
    EXPECT_TRUE(R.Reply->Payload.empty()) << int(D.Command);
  }
  EXPECT_TRUE(T.Log().empty()) << "no access reached the target";
  // The probe's own requests still answer.
  EXPECT_EQ(WordAt(Probe.Handle(SimPacket{kPvCmdVersion, ++Seq, {}}).Reply->Payload, 0), Probe.ProtocolVersion);

  // The power comes back: noticed without a request, told before the next reply.
  T.Power = true;
  Probe.WatchTarget();
  R = Handle(kPvCmdLed, Words({0}));
  ASSERT_EQ(R.Events.size(), 1u);
  EXPECT_EQ(R.Events[0].Payload, LinkUp);
  R = Handle(kPvCmdSwdReadMem, Words({0x100, 4}));
  EXPECT_TRUE(R.Events.empty());
  EXPECT_EQ(R.Reply->Payload, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(ProbeModelTest, ChunkedMemoryGoesToTheSpaceOfItsInterfaceWithTheAreaWidth) {
  struct Row {
    uint8_t Read, Write;
    MemSpace Space;
  } Rows[] = {
      {kPvCmdSdiReadMem, kPvCmdSdiWriteMem, MemSpace::Sdi},
      {kPvCmdSdiHalReadMem, kPvCmdSdiHalWriteMem, MemSpace::SdiHal},
      {kPvCmdOciReadMem, kPvCmdOciWriteMem, MemSpace::Oci},
      {kPvCmdSwdReadMem, kPvCmdSwdWriteMem, MemSpace::Swd},
      {kPvCmdEjtagReadMem, kPvCmdEjtagWriteMem, MemSpace::Ejtag},
      {kPvCmdXocdReadMem, kPvCmdXocdWriteMem, MemSpace::Xocd},
      {kPvCmdQcaReadSpi, kPvCmdQcaWriteSpi, MemSpace::QcaSpi},
  };
  for (const auto& R : Rows) {
    uint32_t Address = 0x1000 + uint32_t(R.Space) * 0x100;
    std::vector<uint8_t> Data{uint8_t(R.Space), 0x22, 0x33};
    EXPECT_TRUE(Ask(R.Write, Cat(Words({Address}), Data)).empty());
    EXPECT_EQ(Target().Memory(R.Space).Peek(Address, 3), Data);
    EXPECT_EQ(Ask(R.Read, Words({Address, 3})), Data);
  }
  // Each space is its own: nothing written through SWD shows through SDI+.
  EXPECT_EQ(Target().Memory(MemSpace::Sdi).Peek(0x1300, 1)[0], 0);

  // A chunk asks for at most 1024 bytes; a read that runs into unmapped memory answers
  // the bytes it got.
  EXPECT_EQ(Ask(kPvCmdSwdReadMem, Words({0, 5000})).size(), 1024u);
  Target().Memory(MemSpace::Swd).AddRegion({0x2000, 0x100, RegionKind::Unmapped, ""});
  EXPECT_EQ(Ask(kPvCmdSwdReadMem, Words({0x1F00, 1024})).size(), 0x100u);
  EXPECT_TRUE(Ask(kPvCmdSwdReadMem, Words({0x2000, 16})).empty());

  // Block 5 areas give the bus width (1: 16-bit, 2: 32-bit, 3: 8-bit).
  Ask(kPvCmdSetConfig, Words({kPvCfgAccessWidth, 2, 0x40000000, 0x400000FF}));
  Ask(kPvCmdSetConfig, Words({kPvCfgAccessWidth, 1, 0x40000080, 0x4000008F}));
  Target().ClearLog();
  Ask(kPvCmdSdiReadMem, Words({0x40000000, 4}));
  Ask(kPvCmdSdiReadMem, Words({0x40000084, 2}));
  Ask(kPvCmdSdiWriteMem, Words({0x40000100, 0}));
  auto Log = Target().LogOf(AccessOp::MemRead);
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Log[0].Width, 4u);
  EXPECT_EQ(Log[1].Width, 2u);
  EXPECT_EQ(Target().LogOf(AccessOp::MemWrite)[0].Width, 0u);
}

TEST_F(ProbeModelTest, RegisterRequestsReachTheirRegisterFiles) {
  // SDI+ lists: {Count, pairs}; reads answer the whole list with values.
  EXPECT_TRUE(Ask(kPvCmdSdiWriteSdiReg, Words({1, 7, 0x1111})).empty());
  EXPECT_EQ(Ask(kPvCmdSdiReadSdiReg, Words({1, 7, 0xDEADBEEF})), Words({1, 7, 0x1111}));
  Ask(kPvCmdSdiWriteCpuReg, Words({1, 3, 0x3333}));
  Target().SetRegister(RegFile::SdiCpu, 4, 0x4444);
  EXPECT_EQ(Ask(kPvCmdSdiReadCpuReg, Words({2, 3, 0, 4, 0})), Words({2, 3, 0x3333, 4, 0x4444}));
  Target().SetRegister(RegFile::SdiHal, 9, 0x9999);
  EXPECT_EQ(Ask(kPvCmdSdiHalRegList, Words({1, 9, 0})), Words({1, 9, 0x9999}));
  // A count larger than the pairs sent is cut to the pairs.
  EXPECT_EQ(Ask(kPvCmdSdiReadSdiReg, Words({50, 7, 0})), Words({1, 7, 0x1111}));

  // SWD access ports by {Reg, Bank, Ap}.
  Ask(kPvCmdSwdWriteApReg, {0x0C, 0x0F, 0x01, 0, 0x78, 0x56, 0x34, 0x12});
  EXPECT_EQ(Target().Register(RegFile::SwdAp, SwdApRegNumber(1, 0xF, 0xC)), 0x12345678u);
  EXPECT_EQ(Ask(kPvCmdSwdReadApReg, {0x0C, 0x0F, 0x01, 0}), Words({0x12345678}));

  // EJTAG: TAP registers, CP0 by {Reg, Select}, general registers singly and as a block.
  Target().SetRegister(RegFile::EjtagJtag, 0xA, 0xA0A0);
  EXPECT_EQ(Ask(kPvCmdEjtagReadJtag, Words({0xA})), Words({0xA0A0}));
  Ask(kPvCmdEjtagWriteCp0, {12, 1, 0, 0, 0xEF, 0xBE, 0, 0});
  EXPECT_EQ(Ask(kPvCmdEjtagReadCp0, {12, 1, 0, 0}), Words({0xBEEF}));
  EXPECT_EQ(Ask(kPvCmdEjtagReadCp0, {12, 0, 0, 0}), Words({0}));
  Ask(kPvCmdEjtagWriteCpuReg, Words({2, 0x22}));
  EXPECT_EQ(Ask(kPvCmdEjtagReadCpuReg, Words({2})), Words({0x22}));
  EXPECT_EQ(Ask(kPvCmdEjtagReadCpuRegs, Words({3})), Words({0, 0, 0x22}));

  // XOCD: listed reads answer in list order.
  Ask(kPvCmdXocdWriteGeneralReg, Words({5, 0x55}));
  Ask(kPvCmdXocdWriteSpecialReg, Words({0xE6, 0x66}));
  EXPECT_EQ(Ask(kPvCmdXocdReadGeneralRegs, Words({2, 5, 4})), Words({0x55, 0}));
  EXPECT_EQ(Ask(kPvCmdXocdReadSpecialRegs, Words({1, 0xE6})), Words({0x66}));
  Target().SetRegister(RegFile::XocdWindow, 1, 0x11);
  EXPECT_EQ(Ask(kPvCmdXocdReadWindowRegs, Words({2})), Words({0, 0x11}));
  Target().SetRegister(RegFile::XocdJtag, 0x3, 0x33);
  EXPECT_EQ(Ask(kPvCmdXocdReadJtag, Words({3})), Words({0x33}));
  // Block reads stop at what one reply holds.
  EXPECT_EQ(Ask(kPvCmdEjtagReadCpuRegs, Words({100000})).size(), 1024u);
}

TEST_F(ProbeModelTest, ControlsQueriesAndJtagReachTheTarget) {
  // Every control request hands its prefix word to the target.
  for (uint8_t Code : {kPvCmdSdiReset, kPvCmdSdiZorvanEnable, kPvCmdSdiCpuResetControl,
                       kPvCmdSdiCpuHaltControl, kPvCmdSdiCpuFreezeControl, kPvCmdSdiCpuStepControl,
                       kPvCmdOciReset, kPvCmdOciCpuReset, kPvCmdOciCpuHaltControl, kPvCmdOciCpuStep,
                       kPvCmdOciBurstMode, kPvCmdSwdReset, kPvCmdEjtagReset, kPvCmdEjtagCpuHaltControl,
                       kPvCmdEjtagCpuStepControl, kPvCmdEjtagCpuReset, kPvCmdSetBps, kPvCmdXocdReset,
                       kPvCmdXocdCpuHaltControl, kPvCmdXocdCpuSingleStep, kPvCmdXocdCpuReset}) {
    EXPECT_TRUE(Ask(Code, Words({0x100u + Code})).empty()) << int(Code);
    EXPECT_EQ(Target().LastControl(Code), 0x100u + Code) << int(Code);
  }
  Ask(kPvCmdEjtagSetInts, {1, 2, 0, 0});
  EXPECT_EQ(Target().Log().back().Value, 1u);
  EXPECT_EQ(Target().Log().back().Address, 2u);

  Ask(kPvCmdOciSetPC, Words({0x3BEEF}));
  EXPECT_EQ(Ask(kPvCmdOciGetPC), (std::vector<uint8_t>{0xEF, 0xBE}));
  Target().SetQueryResult(kPvCmdOciReadId, 0x8051);
  EXPECT_EQ(Ask(kPvCmdOciReadId, Words({1})), Words({0x8051}));
  Ask(kPvCmdOciCpuHaltControl, Words({1}));
  EXPECT_EQ(Ask(kPvCmdOciStatus), Words({1}));
  Ask(kPvCmdOciWriteTrigger, {2, 10, 11, 12, 13, 14});
  EXPECT_EQ(Target().OciTrigger(2), (std::vector<uint8_t>{10, 11, 12, 13, 14}));
  Target().SetQueryResult(kPvCmdSwdAction, 0x77);
  EXPECT_EQ(Ask(kPvCmdSwdAction, Words({5, 6})), Words({0x77}));
  EXPECT_EQ(Target().Log().back().Address, 5u);
  EXPECT_EQ(Target().Log().back().Length, 6u);
  EXPECT_EQ(Ask(kPvCmdSdiClockControl, {0x10, 0, 0, 0, 3, 0, 0, 0}).size(), 4u);

  Target().Tap().SetIdCode(0x2BA01477);
  EXPECT_EQ(Ask(kPvCmdJtagReset), Words({0x2BA01477}));
  Ask(kPvCmdJtagSetPin, Cat(Words({7}), {0}));
  EXPECT_EQ(Ask(kPvCmdJtagGetPin, Words({7})), std::vector<uint8_t>{0});
  EXPECT_EQ(Ask(kPvCmdJtagGetPin, Words({5})), std::vector<uint8_t>{1});
  Ask(kPvCmdJtagGotoState, Words({JtagTap::ShiftDr}));
  // 9 bits travel as 2 bytes each way; the IDCODE comes out first.
  EXPECT_EQ(Ask(kPvCmdJtagShift, Cat(Words({9}), {0, 0})), (std::vector<uint8_t>{0x77, 0x00}));

  Target().SetPcSamples({0x100, 0x104});
  std::vector<uint8_t> Samples = Ask(kPvCmdPcSampling, Words({0, 12}));
  EXPECT_EQ(Samples, Words({0x100, 0x104, 0x100}));
  EXPECT_EQ(Ask(kPvCmdPcSampling, Words({0, 4096})).size(), 1024u);
  Target().SetQcaReply({9, 8, 7});
  EXPECT_EQ(Ask(kPvCmdQcaCtlSpi, Words({1, 2, 3})), (std::vector<uint8_t>{9, 8, 7}));
}

TEST_F(ProbeModelTest, ShortRequestsReadMissingFieldsAsZero) {
  EXPECT_TRUE(Ask(kPvCmdSwdReadMem).empty());
  EXPECT_TRUE(Ask(kPvCmdSwdWriteMem, {1, 2}).empty());
  EXPECT_EQ(Ask(kPvCmdSdiReadSdiReg), Words({0}));
  EXPECT_EQ(Ask(kPvCmdSwdReadApReg), Words({0}));
  EXPECT_TRUE(Ask(kPvCmdJtagShift).empty());
  EXPECT_TRUE(Ask(kPvCmdXocdReadGeneralRegs, Words({4})).empty());
  EXPECT_TRUE(Target().LogOf(AccessOp::MemWrite).empty());
}

// ---------------------------------------------------------------------------------
// Firmware-update mails

TEST(LorBlockCrc, MatchesTheReferenceValues) {
  const uint8_t Abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(LorBlockCrc(Abc, 3), 0x3C5F);
  EXPECT_EQ(LorBlockCrc(nullptr, 0), 0xFFFF);
}

TEST_F(ProbeModelTest, DeviceVersionMailCarriesTheRecordAtOffset4Or3) {
  UpdateService& U = Probe.Updater();
  U.DeviceId = 0x11223344;
  U.TargetData = 0x200;
  U.Slots[U.Current].Label = "PV2_V1.5";
  std::vector<uint8_t> R = Ask(kPvCmdMail, {kLorDeviceVersionReq, 0});
  ASSERT_GE(R.size(), 22u);
  EXPECT_EQ(R[0], kLorDeviceVersionCfm);
  EXPECT_EQ(R[4] | R[5] << 8, 0x200);
  EXPECT_EQ(WordAt(R, 8), 0x11223344u);
  EXPECT_EQ(WordAt(R, 12), 0x200u);
  EXPECT_EQ(R[17], 0x24);  // link date, then minute at 21
  EXPECT_EQ(R[21], 0x30);
  EXPECT_EQ(std::string(R.begin() + 22, R.end()), "PV2_V1.5");

  // A device of protocol version below 0x100 sends the record one byte earlier.
  U.LorVersion = 0x00F0;
  R = Ask(kPvCmdMail, {kLorDeviceVersionReq, 0});
  EXPECT_EQ(R[3] | R[4] << 8, 0x00F0);
  EXPECT_LT(R[4] | R[5] << 8, 0x100);
  EXPECT_EQ(WordAt(R, 7), 0x11223344u);
  EXPECT_EQ(std::string(R.begin() + 21, R.end()), "PV2_V1.5");
}

TEST_F(ProbeModelTest, DeviceInformationMailDescribesEitherSlot) {
  UpdateService& U = Probe.Updater();
  U.Slots[0].Name = "Pluvo";
  U.Slots[0].Label = "P_V2.0";
  U.Slots[1].Label = "P_V1.9";
  std::vector<uint8_t> R = Ask(kPvCmdMail, {kLorDeviceInfoReq, 0, 4});
  ASSERT_GE(R.size(), 27u);
  EXPECT_EQ(R[0], kLorDeviceInfoCfm);
  EXPECT_EQ(R[2], 0);
  EXPECT_EQ(WordAt(R, 4), U.Slots[0].Adr);
  size_t K = R[25], L = R[26];
  EXPECT_EQ(R.size(), 27 + K + L);
  EXPECT_EQ(std::string(R.begin() + 27, R.begin() + 27 + long(K)), "Pluvo");
  EXPECT_EQ(std::string(R.begin() + 27 + long(K), R.end()), "P_V2.0");
  R = Ask(kPvCmdMail, {kLorDeviceInfoReq, 0, 5});
  EXPECT_EQ(WordAt(R, 4), U.Slots[1].Adr);
  EXPECT_EQ(Ask(kPvCmdMail, {kLorDeviceInfoReq, 0, 7})[2], 1);  // no such slot
  // A one-slot device has no information mail.
  U.LorVersion = 0x1FF;
  EXPECT_EQ(Ask(kPvCmdMail, {kLorDeviceInfoReq, 0, 4}).size(), 3u);
}

TEST_F(ProbeModelTest, ModeMailsRestartTheProbe) {
  SimPacket Mode0 = Request(kPvCmdMail, {kLorModeReq, 0, 0});
  ProbeResponse R = Probe.Handle(Mode0);
  ASSERT_TRUE(R.Reply);
  EXPECT_EQ(R.Reply->Payload, (std::vector<uint8_t>{kLorModeCfm, 0, 0}));
  EXPECT_EQ(R.After, ProbeAfter::EnterUpdater);
  EXPECT_EQ(Probe.Handle(Request(kPvCmdMail, {kLorModeReq, 0, 5})).After, ProbeAfter::Restart);
  R = Probe.Handle(Request(kPvCmdMail, {kLorModeReq, 0, 1}));  // mode 1 is for one-slot devices
  EXPECT_EQ(R.After, ProbeAfter::Nothing);
  EXPECT_EQ(R.Reply->Payload[2], 1);
  // Mails the updater does not know get an empty answer.
  EXPECT_TRUE(Ask(kPvCmdMail, {0x77, 0}).empty());
  EXPECT_TRUE(Ask(kPvCmdMail).empty());
}

// An update of the other slot through mails: erase, write, check, switch. The switched-to
// image's target information names its link date and label.
TEST(UpdateService, UpdatesTheOtherSlotAndRunsIt) {
  for (uint16_t Version : {uint16_t(0x200), uint16_t(0x300)}) {
    UpdateService U;
    U.LorVersion = Version;
    const size_t F = Version >= 0x300 ? 4 : 2;  // where 32-bit fields begin
    UpdateAction A;
    auto Mail = [&](uint8_t Code, std::initializer_list<uint32_t> Fields, std::vector<uint8_t> Data = {}) {
      std::vector<uint8_t> M{Code, 0};
      M.resize(F, 0);
      for (uint32_t W : Fields)
        for (int i = 0; i < 4; ++i) M.push_back(uint8_t(W >> (8 * i)));
      M.insert(M.end(), Data.begin(), Data.end());
      return U.Handle(M.data(), M.size(), &A);
    };
    const ImageSlot& Other = U.Slots[1];
    EXPECT_EQ(Mail(0x30, {Other.Adr}), (std::vector<uint8_t>{0x31, 0, 0}));
    // The running slot is not writable.
    EXPECT_EQ(Mail(0x30, {U.Slots[0].Adr})[2], 1);
    EXPECT_EQ(Mail(0x32, {Other.Adr + 0x1000, 0x100})[2], 0);
    EXPECT_EQ(Mail(0x32, {Other.Adr + Other.Size - 4, 8})[2], 1);

    // Image: target information at TargetData in the V1 layout.
    const uint32_t Base = Other.Adr, Info = Base + U.TargetData;
    std::vector<uint8_t> Image(0x200, 0);
    auto Put = [&](size_t At, uint32_t W) {
      for (int i = 0; i < 4; ++i) Image[At + i] = uint8_t(W >> (8 * i));
    };
    Put(0x100, U.DeviceId);
    Put(0x104, Base + 0x140);  // name
    Put(0x108, Base + 0x150);  // link date
    Put(0x10C, Base + 0x160);  // label
    memcpy(&Image[0x140], "Pluvo-X", 8);
    const uint8_t Date[5] = {0x25, 0x01, 0x02, 0x03, 0x04};
    memcpy(&Image[0x150], Date, 5);
    memcpy(&Image[0x160], "PX_V3.0", 8);
    EXPECT_EQ(Info, Base + 0x100);
    EXPECT_EQ(Mail(0x40, {Base}, Image)[2], 0);
    std::vector<uint8_t> Big(Other.ProgramBlockSize + 1, 0);
    EXPECT_EQ(Mail(0x40, {Base + 0x1000}, Big)[2], 1);

    std::vector<uint8_t> Crc = Mail(0x42, {Base, uint32_t(Image.size())});
    uint16_t Expect = LorBlockCrc(Image.data(), Image.size());
    size_t CrcAt = Version >= 0x300 ? 4 : 3;
    ASSERT_EQ(Crc.size(), CrcAt + 2);
    EXPECT_EQ(Crc[CrcAt] | Crc[CrcAt + 1] << 8, Expect);

    std::vector<uint8_t> ModeReq{0x50, 0, 5};
    EXPECT_EQ(U.Handle(ModeReq.data(), 2, &A)[2], 1);  // mode missing: refused
    EXPECT_EQ(A, UpdateAction::None);
    EXPECT_EQ(U.Handle(ModeReq.data(), 3, &A)[2], 0);
    EXPECT_EQ(A, UpdateAction::StartApplication);
    U.Restart(true);
    EXPECT_EQ(U.Current, 1);
    EXPECT_EQ(U.Slots[1].Label, "PX_V3.0");
    EXPECT_EQ(U.Slots[1].Name, "Pluvo-X");
    EXPECT_EQ(0, memcmp(U.Slots[1].LinkDate, Date, 5));
  }
}

}  // namespace
