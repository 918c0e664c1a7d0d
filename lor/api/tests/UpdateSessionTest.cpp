// The update session mail by mail, without a window or a transport: the device is the
// virtual probe's resident updater (UpdateService), or confirms a test writes itself.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>

#include "DebugTrace.h"
#include "FirmwareImage.h"
#include "TempDir.h"
#include "UpdateService.h"
#include "StatusSession.h"
#include "UpdateSession.h"

using namespace lor;

namespace {

class View : public UpdateView {
 public:
  void SetText(int Item, const std::string& Text) override { Texts[Item] = Text; }
  void Enable(int Item, bool On) override { Enabled[Item] = On; }
  std::string FileField() override { return File; }
  void SetFileField(const std::string& Text) override { File = Text; }
  void SetProgressRange(uint64_t) override {}
  void SetProgressPosition(uint64_t) override {}
  void StartTimer(int Id, int Ms) override { Timers[Id] = Ms; }
  void KillTimer(int Id) override { Timers.erase(Id); }
  void PostCommand(int Item) override { Posted.push_back(Item); }
  void EndDialog() override { Ended = true; }
  void ErrorBox(uint32_t, const std::string&) override {}
  bool Unattended() const override { return false; }
  uint64_t NowMs() const override { return 0; }
  LorCallback Callback() override { return nullptr; }
  std::map<int, std::string> Texts;
  std::map<int, bool> Enabled;
  std::map<int, int> Timers;
  std::deque<int> Posted;
  std::string File;
  bool Ended = false;
};

class Session : public testing::Test {
 protected:
  void Start(const char* FileArg) {
    S = std::make_unique<UpdateSession>(V, Log, "LorHid.so", "", FileArg);
    S->SetMailSink([this](const LorMail& m) { Sent.push_back(m); });
    S->Opened();
    S->DevicePresent();
  }
  // The updater answers every mail; posted commands run in between.
  void Serve(size_t Most = 100000) {
    for (size_t i = 0; i < Most && (!Sent.empty() || !V.Posted.empty()); ++i) {
      if (!V.Posted.empty()) {
        const int c = V.Posted.front();
        V.Posted.pop_front();
        S->Command(c);
        continue;
      }
      LorMail m = Sent.front();
      Sent.pop_front();
      Codes.push_back(m[0]);
      pvsim::UpdateAction action;
      std::vector<uint8_t> cfm = Device.Handle(m.data(), m.size(), &action);
      if (Filter) Filter(m, cfm);
      if (!cfm.empty()) S->HandleMail(cfm.data(), cfm.size());
    }
  }
  size_t Count(uint8_t Code) const { return size_t(std::count(Codes.begin(), Codes.end(), Code)); }
  std::string Image(pvsim::FirmwareRecipe Recipe) {
    return Dir.Write("image.hex", pvsim::IntelHex(Recipe.Base, pvsim::BuildFirmware(Recipe)));
  }
  pvsim::FirmwareRecipe OtherSlotSpec() {
    pvsim::FirmwareRecipe recipe;
    recipe.Base = Device.Slots[Device.Current ^ 1].Adr;
    recipe.Size = 0x1800;
    return recipe;
  }

  TempDir Dir;
  View V;
  UpdateLog Log;
  pvsim::UpdateService Device;
  std::unique_ptr<UpdateSession> S;
  std::deque<LorMail> Sent;
  std::vector<uint8_t> Codes;
  std::function<void(const LorMail&, std::vector<uint8_t>&)> Filter;
};

TEST_F(Session, AutomaticUpdateErasesWritesVerifiesAndSwitches) {
  const pvsim::FirmwareRecipe recipe = OtherSlotSpec();
  const std::string file = Image(recipe);
  Start(file.c_str());
  Serve();
  EXPECT_EQ(S->State(), ST_SUCCESS);
  EXPECT_TRUE(S->Succeeded());
  EXPECT_EQ(Count(LOR_SECTOR_ERASE_REQ), 2u);      // 0x1800 bytes over 0x1000 sectors
  EXPECT_EQ(Count(LOR_BLOCK_WRITE_REQ), 12u);      // 0x200-byte blocks
  EXPECT_EQ(Count(LOR_BLOCK_CRC_REQ), 2u);         // 4096-byte pieces
  EXPECT_EQ(Codes.back(), LOR_MODE_REQ);
  EXPECT_EQ(Device.Flash().Peek(recipe.Base, recipe.Size), pvsim::BuildFirmware(recipe));
  EXPECT_TRUE(V.Ended);  // the posted IDOK closed the window
  EXPECT_EQ(V.Texts[kStatus], "Update complete.");
}

TEST_F(Session, SixtyRunsAreErasedByRangesInMailsOfTwentyFive) {
  Device.Slots[Device.Current ^ 1].EraseSectorSize = 0;
  const uint32_t base = Device.Slots[Device.Current ^ 1].Adr;
  std::string text;
  pvsim::FirmwareRecipe recipe = OtherSlotSpec();
  recipe.Size = 0x400;
  text = pvsim::IntelHex(base, pvsim::BuildFirmware(recipe));
  for (uint32_t i = 1; i < 60; ++i)
    text = text.substr(0, text.rfind(":00000001FF")) + pvsim::IntelHex(base + 0x1000 * i, std::vector<uint8_t>(16, uint8_t(i)));
  const std::string file = Dir.Write("runs.hex", text);
  std::vector<size_t> ranges;
  Filter = [&](const LorMail& m, std::vector<uint8_t>&) {
    if (m[0] == LOR_RANGE_ERASE_REQ) ranges.push_back((m.size() - 2) / 8);
  };
  Start(file.c_str());
  Serve();
  EXPECT_EQ(ranges, (std::vector<size_t>{25, 25, 10}));
  EXPECT_EQ(S->State(), ST_SUCCESS);
  EXPECT_EQ(V.Timers.count(2), 0u);
}

TEST_F(Session, ASwitchTheDeviceRefusesIsNoSuccess) {
  const std::string file = Image(OtherSlotSpec());
  Filter = [](const LorMail& m, std::vector<uint8_t>& cfm) {
    if (m[0] == LOR_MODE_REQ) cfm[2] = 1;
  };
  Start(file.c_str());
  Serve();
  EXPECT_EQ(S->State(), FAILED);
  EXPECT_FALSE(S->Succeeded());
}

TEST_F(Session, BlockSizesThatCannotCutMailsAreRefusedBeforeErasing) {
  for (uint32_t size : {0u, 1024u - 6u + 1u}) {
    Device.Slots[Device.Current ^ 1].ProgramBlockSize = size;
    const std::string file = Image(OtherSlotSpec());
    Codes.clear();
    Start(file.c_str());
    Serve();
    EXPECT_EQ(S->State(), FAILED) << size;
    EXPECT_EQ(Count(LOR_SECTOR_ERASE_REQ), 0u) << size;
    EXPECT_EQ(Count(LOR_BLOCK_WRITE_REQ), 0u) << size;
  }
}

// An image that does not fit the slot that does not run (16 bytes too large for it, or
// running 16 bytes on into the slot that runs) is refused before anything is erased: no
// erase, write, check or switch is sent, the log says which bytes, and the device's slots
// keep what they held. The same image with the boot code running is refused before its
// check as well.
TEST_F(Session, AnImageThatDoesNotFitItsSlotIsRefusedBeforeAnyErase) {
  const struct {
    const char* Name;
    int Running;      // the slot that runs
    uint8_t Mode;     // its mode (1: boot code, whose other slot is checked first)
    const char* Why;
  } cases[] = {
      {"16 bytes past the slot", 0, 0,
       "Error: the update is refused: the image's bytes at 0x08080000..0x0808000F lie outside the slot "
       "0x08040000..0x0807FFFF."},
      {"16 bytes into the running slot", 1, 0,
       "Error: the update is refused: the image's bytes at 0x08040000..0x0804000F lie in the running slot "
       "0x08040000..0x0807FFFF."},
      {"16 bytes into the running boot code", 1, 1,
       "Error: the update is refused: the image's bytes at 0x08040000..0x0804000F lie in the running slot "
       "0x08040000..0x0807FFFF."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Device = pvsim::UpdateService();
    Device.Current = c.Running;
    Device.Slots[c.Running].Mode = c.Mode;
    pvsim::FirmwareRecipe recipe = OtherSlotSpec();
    recipe.Size = Device.Slots[c.Running ^ 1].Size + 16;
    const std::string file = Image(recipe);
    const std::vector<uint8_t> before = Device.Flash().Peek(0x08000000, 0x80010);
    Codes.clear();
    std::string lines;
    const DebugTraceHook earlier = SetDebugTraceHook([&](const std::string& Text) { lines += Text; });
    Start(file.c_str());
    Serve();
    SetDebugTraceHook(earlier);
    EXPECT_EQ(S->State(), FAILED);
    EXPECT_FALSE(S->Succeeded());
    for (uint8_t code : {LOR_SECTOR_ERASE_REQ, LOR_RANGE_ERASE_REQ, LOR_BLOCK_WRITE_REQ, LOR_BLOCK_CRC_REQ, LOR_MODE_REQ})
      EXPECT_EQ(Count(code), 0u) << int(code);
    EXPECT_EQ(Device.Current, c.Running) << "switched";
    EXPECT_EQ(Device.Flash().Peek(0x08000000, 0x80010), before);
    EXPECT_NE(lines.find(c.Why), std::string::npos) << lines;
  }
}

TEST_F(Session, TwoBlocksInFlightWhenTheDeviceTakesThemFirst) {
  const std::string file = Image(OtherSlotSpec());
  // Serve the device dialogue and the erase; then confirm writes by hand.
  Filter = [](const LorMail& m, std::vector<uint8_t>& cfm) {
    if (m[0] == LOR_BLOCK_WRITE_REQ) cfm.clear();
  };
  Start(file.c_str());
  Serve();
  ASSERT_EQ(S->State(), WAIT_WRITE);
  EXPECT_EQ(Count(LOR_BLOCK_WRITE_REQ), 1u);
  const uint8_t taken[] = {LOR_BLOCK_WRITE_CFM, 0, 0x11}, done[] = {LOR_BLOCK_WRITE_CFM, 0, 0};
  S->HandleMail(taken, 3);
  Serve();
  EXPECT_EQ(Count(LOR_BLOCK_WRITE_REQ), 2u);  // a second block before the first is final
  S->HandleMail(taken, 3);
  Serve();
  EXPECT_EQ(Count(LOR_BLOCK_WRITE_REQ), 2u);  // a third waits
  S->HandleMail(done, 3);
  Serve();
  EXPECT_EQ(Count(LOR_BLOCK_WRITE_REQ), 3u);
  const uint8_t failed[] = {LOR_BLOCK_WRITE_CFM, 0, 0x05};
  S->HandleMail(failed, 3);
  EXPECT_EQ(S->State(), DEVICE_ERROR);
}

TEST_F(Session, BootCodeWithTheImageInPlaceOnlyVerifiesAndSwitches) {
  const pvsim::FirmwareRecipe recipe = OtherSlotSpec();
  Device.Flash().Load(recipe.Base, pvsim::BuildFirmware(recipe));
  Device.Slots[Device.Current].Mode = 1;
  const std::string file = Image(recipe);
  Start(file.c_str());
  Serve();
  EXPECT_EQ(S->State(), ST_SUCCESS);
  EXPECT_EQ(Count(LOR_SECTOR_ERASE_REQ) + Count(LOR_BLOCK_WRITE_REQ), 0u);
  EXPECT_EQ(Count(LOR_BLOCK_CRC_REQ), 2u);
  EXPECT_EQ(Codes.back(), LOR_MODE_REQ);
}

TEST_F(Session, DeviceDialogueByVersionAndItsErrors) {
  // A one-map device: map count and map information.
  Device.LorVersion = 0x1FF;
  Start(nullptr);
  Serve();
  EXPECT_EQ(Count(LOR_MAP_COUNT_REQ), 1u);
  EXPECT_EQ(Count(LOR_MAP_INFO_REQ), 1u);
  EXPECT_EQ(Count(LOR_DEVICE_INFO_REQ), 0u);
  EXPECT_EQ(S->State(), WAIT_FILE);
  EXPECT_EQ(V.Texts[kStatus], "No file selected.");
  // Two devices behind the transport.
  Filter = [](const LorMail& m, std::vector<uint8_t>& cfm) {
    if (m[0] == LOR_DEVICE_COUNT_REQ) cfm[2] = 2;
  };
  Start(nullptr);
  Serve();
  EXPECT_EQ(S->State(), DEVICE_ERROR);
  // A slot record whose label runs past the end of the mail.
  Device.LorVersion = 0x200;
  Filter = [](const LorMail& m, std::vector<uint8_t>& cfm) {
    if (m[0] == LOR_DEVICE_INFO_REQ) cfm[26] = 200;
  };
  Start(nullptr);
  Serve();
  EXPECT_EQ(S->State(), DEVICE_ERROR);
  // A confirm nobody waits for changes nothing.
  const uint8_t stray[] = {LOR_SECTOR_ERASE_CFM, 0, 0};
  S->HandleMail(stray, 3);
  EXPECT_EQ(S->State(), DEVICE_ERROR);
}

// Closing while Revert is enabled sends the device back to its image before the dialog
// ends, in manual and in attended automatic mode alike; without an image to go back to,
// Close sends nothing.
TEST_F(Session, CloseWhileRevertIsEnabledRevertsTheDevice) {
  const struct {
    const char* Name;
    uint16_t LorVersion;
    bool OtherImage;  // the slot that does not run holds an image
    bool BadFile;     // automatic mode with a file that is no HEX file
    int State;        // where Close is pressed
    bool Reverts;
    uint8_t Mode;
  } kCases[] = {
      {"automatic, bad file", 0x200, true, true, BAD_FILE, true, 5},
      {"manual, no file", 0x200, true, false, WAIT_FILE, true, 5},
      {"manual, one map", 0x1FF, true, false, WAIT_FILE, true, 1},
      {"automatic, bad file, nothing to go back to", 0x200, false, true, BAD_FILE, false, 0},
      {"manual, nothing to go back to", 0x200, false, false, WAIT_FILE, false, 0},
  };
  const std::string bad = Dir.Write("bad.hex", "this is no HEX file\n");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    Device = pvsim::UpdateService();
    Device.LorVersion = c.LorVersion;
    Device.Slots[Device.Current].Mode = 0;  // the updater runs: the other slot's image can be gone back to
    if (!c.OtherImage) std::memset(Device.Slots[Device.Current ^ 1].LinkDate, 0xFF, 5);
    V = View();
    Sent.clear();
    Start(c.BadFile ? bad.c_str() : nullptr);
    Serve();
    ASSERT_EQ(S->State(), c.State);
    EXPECT_EQ(V.Enabled[kRevert], c.Reverts);
    S->Command(kClose);
    EXPECT_TRUE(V.Ended);
    if (c.Reverts) {
      ASSERT_EQ(Sent.size(), 1u);
      EXPECT_EQ(Sent.front(), (LorMail{LOR_MODE_REQ, 0, c.Mode}));
      pvsim::UpdateAction action = pvsim::UpdateAction::None;
      Device.Handle(Sent.front().data(), Sent.front().size(), &action);
      EXPECT_EQ(action, pvsim::UpdateAction::StartApplication);
    } else {
      EXPECT_TRUE(Sent.empty());
    }
  }
}

TEST_F(Session, EscapeClosesOnlyTheFifthTimeAndAMissingConfirmRecovers) {
  Start(nullptr);
  for (int i = 0; i < 4; ++i) S->Command(2);
  EXPECT_FALSE(V.Ended);
  // No answer: acknowledgement time-out, then one restart into the updater, then failure.
  ASSERT_EQ(V.Timers[2], 5000);
  S->Timer(2);
  EXPECT_EQ(S->State(), DEVICE_ERROR);
  S->Timer(3);
  EXPECT_EQ(S->State(), WAIT_BOOT_MODE);
  EXPECT_EQ(Sent.back(), (LorMail{LOR_MODE_REQ, 0, 0}));
  S->Timer(2);
  S->Timer(3);
  EXPECT_EQ(S->State(), FAILED);
  S->Command(2);
  EXPECT_TRUE(V.Ended);
}

}  // namespace

// The version information of the devices behind a transport.
namespace {

class StatusRows : public StatusView {
 public:
  void SetCell(int Row, int Column, const std::string& Text) override {
    if (Rows.size() <= size_t(Row)) Rows.resize(size_t(Row) + 1, std::vector<std::string>(3));
    Rows[size_t(Row)][size_t(Column)] = Text;
  }
  void DeleteRows() override { Rows.clear(); }
  void StartTimer(int Id, int Ms) override { Timers[Id] = Ms; }
  void KillTimer(int Id) override { Timers.erase(Id); }
  void StartUpdater(const std::string& Transport) override { Updaters.push_back(Transport); }
  LorCallback Callback() override { return nullptr; }
  std::vector<std::vector<std::string>> Rows;
  std::map<int, int> Timers;
  std::vector<std::string> Updaters;
};

class Status : public testing::Test {
 protected:
  void Run() {
    S = std::make_unique<StatusSession>(V, "/nowhere/LorHid.so");
    S->SetMailSink([this](const LorMail& m) { Sent.push_back(m); });
    S->Opened();
    S->DevicePresent();
    while (!Sent.empty()) {
      LorMail m = Sent.front();
      Sent.pop_front();
      pvsim::UpdateAction action;
      std::vector<uint8_t> cfm = Device.Handle(m.data(), m.size(), &action);
      if (!cfm.empty()) S->HandleMail(cfm.data(), cfm.size());
    }
  }
  ScopedHome Home;
  StatusRows V;
  pvsim::UpdateService Device;
  std::unique_ptr<StatusSession> S;
  std::deque<LorMail> Sent;
};

TEST_F(Status, RowsShowTheRunningImageAndOldDevicesAreErrors) {
  Run();
  EXPECT_EQ(S->CurrentState(), StatusSession::DONE);
  ASSERT_EQ(V.Rows.size(), 1u);
  EXPECT_EQ(V.Rows[0], (std::vector<std::string>{"Pluvo", "20240517 10:30", "V2.14"}));
  EXPECT_TRUE(V.Updaters.empty());
  Device.LorVersion = 0x1FF;
  Run();
  EXPECT_EQ(S->CurrentState(), StatusSession::DEVICE_ERROR);
  EXPECT_EQ(V.Rows[0][0], "Device error.");
}

TEST_F(Status, ADeviceWithoutApplicationGetsTheUpdaterAndABusyTransportIsWaitedFor) {
  Device.VersionMode = 0;
  Run();
  EXPECT_EQ(V.Updaters, std::vector<std::string>{"/nowhere/LorHid.so"});
  EXPECT_EQ(S->CurrentState(), StatusSession::WAIT_MUTEX);
  EXPECT_EQ(V.Timers[1], 2000);
  // Another updater holds the transport: the session keeps trying every 2000 ms.
  NamedLock other;
  ASSERT_EQ(ClaimTransport("/elsewhere/LorHid.so", &other), 0u);
  V.Timers.clear();
  S->Timer(1);
  EXPECT_EQ(S->CurrentState(), StatusSession::WAIT_MUTEX);
  EXPECT_EQ(V.Timers[1], 2000);
  // Another transport is free.
  NamedLock mirk;
  EXPECT_EQ(ClaimTransport("/x/MirkApi.so", &mirk), 0u);
  NamedLock again;
  EXPECT_EQ(ClaimTransport("LorHid.so", &again), 183u);
}

// The version dialog names the mails it sends and takes in its own words, and only those.
TEST(StatusTrace, NamesTheDialogsMailsAndOnlyThose) {
  const struct {
    std::vector<uint8_t> Mail;
    std::vector<std::string> Lines;
  } cases[] = {
      {{LOR_DEVICE_COUNT_REQ}, {"> LOR_DEVICE_COUNT_REQ"}},
      {{LOR_DEVICE_COUNT_CFM, 0, 2, 0}, {"< LOR_DEVICE_COUNT_CFM Status=0x0 NumDevices=0x2"}},
      {{LOR_DEVICE_INFO_REQ, 1, 4}, {"> LOR_DEVICE_INFO_REQ DeviceNr=0x1 Mode=0x4"}},
      {{LOR_MODE_REQ, 0, 1}, {"Unknown LOR mail 50"}},
      {{0x7E, 1, 2, 3}, {"Unknown LOR mail 7E"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TraceStatusMail(c.Mail.data(), c.Mail.size()), c.Lines) << int(c.Mail[0]);
}

// Only another holder is "already running": a lock that cannot be taken at all (its
// runtime folder cannot be made) gives its own error, and the session shows a device error
// instead of trying again every 2000 ms for ever.
TEST_F(Status, ALockThatCannotBeTakenIsNoBusyTransport) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/dev/null/runtime");
  NamedLock lock;
  const uint32_t st = ClaimTransport("LorHid.so", &lock);
  EXPECT_NE(st, 0u);
  EXPECT_NE(st, 183u);
  S = std::make_unique<StatusSession>(V, "/nowhere/LorHid.so");
  S->Opened();
  ASSERT_EQ(S->CurrentState(), StatusSession::WAIT_MUTEX);
  V.Timers.clear();
  S->Timer(1);
  EXPECT_EQ(S->CurrentState(), StatusSession::DEVICE_ERROR);
  EXPECT_EQ(V.Timers.count(1), 0u) << "no further try";
  ASSERT_FALSE(V.Rows.empty());
  EXPECT_EQ(V.Rows[0][0], "Device error.");
}

}  // namespace
