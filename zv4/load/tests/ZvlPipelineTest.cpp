// Whole load runs without a window, through MirkApi.so and the virtual probe: the sample
// firmware written into a flash area, patch runs, verification by CRC and byte by byte,
// the orphan pass, stops and failures, compressed writes, and the start-up read.
#include <lzf.h>

#include <QProcess>

#include <algorithm>
#include <regex>

#include "IntelHexText.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "ZvConfig.h"
#include "ZvLongWork.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvlTestSupport.h"

namespace {

constexpr uint32_t kWriteAll = kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify;
constexpr uint32_t kPatchAll = kWriteAll | kLoadPatch;

size_t Count(const std::string& Text, const std::string& Part) {
  size_t n = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
  return n;
}

class PipelineTest : public LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    EraseAll();
    Flash = AddFlash(0, 0x3FFFF, 1024);
    ZvPreferences.Flags |= kPrefCompression;
  }
  std::vector<uint8_t> Image(const std::string& Elf) { return ObjcopyBinary(Elf, Folder.Path()); }
  // The sectors (1 KB) that the area erased, by start address.
  std::vector<uint32_t> ErasedSectors() {
    std::vector<uint32_t> out;
    for (const auto& e : Flash->Erases)
      for (uint32_t a = e.Address - e.Address % 1024; a < e.Address + e.Size; a += 1024) out.push_back(a);
    return out;
  }
  uint32_t BytesWritten() {
    uint32_t n = 0;
    for (const auto& w : Flash->Writes) n += uint32_t(w.Bytes.size());
    return n;
  }
  void ForgetCalls() {
    Flash->Codes.clear();
    Flash->Erases.clear();
    Flash->Writes.clear();
    Flash->Checks.clear();
    Capture->Clear();
  }
  NorTestArea* Flash = nullptr;
};

TEST_F(PipelineTest, ThePlainLoadWritesTheImageThatObjcopyMakes) {
  const std::vector<uint8_t> image = Image(SampleElf());
  ASSERT_EQ(image.size(), 0x12ACu);
  SetFile(0, SampleElf(), kWriteAll);
  EXPECT_TRUE(Load()) << Output();

  EXPECT_EQ(Peek(0, uint32_t(image.size())), image);
  EXPECT_EQ(ErasedSectors(), (std::vector<uint32_t>{0, 0x400, 0x800, 0xC00, 0x1000}));
  EXPECT_EQ(BytesWritten(), image.size());
  EXPECT_EQ(Flash->RefusedWrites, 0u);
  // Every record is what the image holds at its place; the compressed ones were expanded
  // by liblzf, and most of them went out compressed.
  size_t compressed = 0;
  for (const auto& w : Flash->Writes) {
    ASSERT_LE(w.Address + w.Bytes.size(), image.size());
    EXPECT_TRUE(std::equal(w.Bytes.begin(), w.Bytes.end(), image.begin() + w.Address)) << w.Address;
    if (w.Compressed) {
      ++compressed;
      EXPECT_LT(w.Length, w.Bytes.size());
    }
  }
  EXPECT_GE(compressed, 1u);
  EXPECT_EQ(Flash->Codes, (std::vector<uint32_t>{MapOpen, MapEraseBegin, MapEraseEnd, MapWriteBegin,
                                                MapWriteEnd, MapVerifyCrcBegin, MapDone}));
  const std::string out = Output();
  EXPECT_NE(out.find("sample.elf 2"), std::string::npos) << out;  // path and time stamp
  EXPECT_NE(out.find("  4780/0x12ac bytes code (4.67 KB).\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Erasing \([0-9.]+ sec\)\n)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Writing \([0-9.]+ sec, 4780 bytes, (-|[0-9]+) kbps\)\n)")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Verifying \([0-9.]+ sec\)\n)"))) << out;
  EXPECT_EQ(out.find("aborted"), std::string::npos);
  EXPECT_FALSE(IsLoadRunning());
  EXPECT_TRUE(LoadState.LoadFiles.empty());
}

TEST_F(PipelineTest, AnUnchangedFileWritesNothingAndOneChangedFunctionOnlyItsSector) {
  SetFile(0, SampleElf(), kPatchAll);
  ASSERT_TRUE(Load()) << Output();
  ASSERT_EQ(Peek(0, 0x12AC), Image(SampleElf()));

  ForgetCalls();
  ASSERT_TRUE(Load()) << Output();
  EXPECT_TRUE(Flash->Erases.empty());
  EXPECT_TRUE(Flash->Writes.empty());
  EXPECT_EQ(Flash->Checks.size(), 5u);  // one CRC per block, nothing verified afterwards
  EXPECT_TRUE(std::regex_search(Output(), std::regex(R"(Patching \([0-9.]+ sec, 5 blocks\)\n)")))
      << Output();
  EXPECT_EQ(Output().find("Writing"), std::string::npos);
  EXPECT_EQ(Flash->Codes, (std::vector<uint32_t>{MapOpen, MapDone}));

  // The variant differs in one function: only its 1 KB sector is erased and written again,
  // and all five blocks are verified.
  const std::vector<uint8_t> variant = Image(VariantElf());
  SetFile(0, VariantElf(), kPatchAll);
  ForgetCalls();
  ASSERT_TRUE(Load()) << Output();
  EXPECT_EQ(ErasedSectors(), (std::vector<uint32_t>{0}));
  ASSERT_FALSE(Flash->Writes.empty());
  for (const auto& w : Flash->Writes) EXPECT_LT(w.Address + w.Bytes.size(), 0x401u);
  EXPECT_EQ(BytesWritten(), 0x400u);
  EXPECT_EQ(Peek(0, uint32_t(variant.size())), variant);
  EXPECT_EQ(Flash->Checks.size(), 10u);
}

TEST_F(PipelineTest, CrcVerificationReportsAWrongBlockAndTheRunEndsAborted) {
  Flash->CorruptAddress = 0x50A;
  SetFile(0, SampleElf(), kWriteAll);
  EXPECT_FALSE(Load());
  const std::string out = Output();
  EXPECT_EQ(Count(out, "<font color=red>CRC verification error:</font>"), 1u) << out;
  EXPECT_NE(out.find("<br><font color=red>CRC verification error:</font> 00000400..00000800"),
            std::string::npos)
      << out;
  EXPECT_EQ(Flash->Codes.back(), uint32_t(MapAborted));
  EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapAborted));
  // Not a stop: the verification went on over the remaining blocks.
  EXPECT_EQ(Flash->Checks.size(), 5u);
  EXPECT_EQ(out.find("*** aborted ***"), std::string::npos);
}

TEST_F(PipelineTest, ByteVerificationReportsEachDifferenceAndStopsAfterAHundred) {
  SetFile(0, SampleElf(), kWriteAll);
  ASSERT_TRUE(Load()) << Output();
  const std::vector<uint8_t> image = Image(SampleElf());

  // A verify-only run: three wrong bytes, three lines, the run ends normally.
  Poke(0x10, {uint8_t(image[0x10] ^ 0xFF)});
  Poke(0x811, {uint8_t(image[0x811] ^ 0x01), uint8_t(image[0x812] ^ 0x80)});
  SetFile(0, SampleElf(), kLoadCode | kLoadVerify);
  ForgetCalls();
  EXPECT_TRUE(Load()) << Output();
  std::string out = Output();
  EXPECT_EQ(Count(out, "Verify error:"), 3u) << out;
  char line[128];
  std::snprintf(line, sizeof line, "<br><font color=red>Verify error:</font> 00000811: W:%02x R:%02x",
                image[0x811], image[0x811] ^ 0x01);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_TRUE(Flash->Erases.empty());
  EXPECT_TRUE(Flash->Writes.empty());
  EXPECT_EQ(Flash->Codes, (std::vector<uint32_t>{MapOpen, MapVerifyBytesBegin, MapDone}));

  // 200 wrong bytes: the 101st ends the run.
  std::vector<uint8_t> wrong(image.begin() + 0x100, image.begin() + 0x100 + 200);
  for (auto& b : wrong) b ^= 0x5A;
  Poke(0x100, wrong);
  ForgetCalls();
  EXPECT_FALSE(Load());
  out = Output();
  EXPECT_EQ(Count(out, "Verify error:"), 101u);
  EXPECT_NE(out.find("\nToo many errors, verify aborted."), std::string::npos);
  EXPECT_NE(out.find("<font color=red>*** Verify failed: more than 100 bytes differ ***</font><br>\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Flash->Codes.back(), uint32_t(MapAborted));
}

TEST_F(PipelineTest, RunsThatCannotStartEndAborted) {
  // No enabled file.
  EXPECT_FALSE(Load());
  EXPECT_NE(Output().find("*** Read failed: no load set is enabled ***"), std::string::npos)
      << Output();
  EXPECT_TRUE(Flash->Codes.empty());

  // The first file cannot be read: the later ones are not read either.
  SetFile(0, Folder.File("missing.elf"), kWriteAll);
  SetFile(1, SampleElf(), kWriteAll);
  ForgetCalls();
  EXPECT_FALSE(Load());
  EXPECT_NE(Output().find("<font color=red>Failed 0x2:</font> "), std::string::npos) << Output();
  EXPECT_EQ(Output().find("sample.elf"), std::string::npos);

  // An area that cannot be opened: nothing is written.
  SetFile(0, SampleElf(), kWriteAll);
  ZvConfig.Files[1].Flags &= ~kLoadEnabled;
  Flash->OpenFails = true;
  ForgetCalls();
  EXPECT_FALSE(Load());
  EXPECT_TRUE(Flash->Writes.empty());
  EXPECT_EQ(Flash->Codes, (std::vector<uint32_t>{MapOpen, MapAborted}));
  EXPECT_NE(Output().find("*** Open failed: 00000000..0003FFFF: the area did not open ***"),
            std::string::npos)
      << Output();

  // A check that fails during patching stops the run there.
  Flash->OpenFails = false;
  Flash->CheckFails = true;
  SetFile(0, SampleElf(), kPatchAll);
  ForgetCalls();
  EXPECT_FALSE(Load());
  EXPECT_EQ(Flash->Checks.size(), 1u);
  EXPECT_TRUE(Flash->Writes.empty());
}

TEST_F(PipelineTest, AStopDuringWritingFinishesTheRecordAndSkipsTheRest) {
  SetFile(0, SampleElf(), kWriteAll);
  ZvPreferences.Flags &= ~kPrefCompression;
  Flash->Geometry.WriteChunk = 256;  // more records
  Flash->OnWrite = [this] {
    if (Flash->Writes.size() == 2) LoadState.LoadRunning = false;  // what Stop does
  };
  EXPECT_FALSE(Load());
  EXPECT_EQ(Flash->Writes.size(), 3u);
  EXPECT_EQ(Flash->Checks.size(), 0u);
  EXPECT_EQ(Flash->Codes.back(), uint32_t(MapAborted));
  EXPECT_NE(Output().find("<font color=red>*** aborted: the flash may be partly written ***</font><br>\n"), std::string::npos);
  EXPECT_FALSE(IsLoadRunning());
}

// A run is one long work item, from its start to its end: while it writes, work that
// arrives (a script's next line, a remote request, a command started from elsewhere) waits
// and runs once the run and its finish are over; a stop request (what SIGTERM sends) ends
// the run as the Stop button does: the record being written is finished, the areas are
// closed as aborted and nothing is verified or reported as done.
TEST_F(PipelineTest, ARunIsOneLongWorkItemThatAStopRequestEnds) {
  const struct {
    const char* Name;
    bool Stop;
  } cases[] = {{"run to its end", false}, {"stopped at the second record", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EraseAll();
    ForgetCalls();
    SetFile(0, SampleElf(), kWriteAll);
    ZvPreferences.Flags &= ~kPrefCompression;
    Flash->Geometry.WriteChunk = 256;
    std::vector<std::string> seen;
    Flash->OnWrite = [&] {
      if (Flash->Writes.size() == 1) {
        seen.push_back(ZvBusy() ? "busy with " + ZvBusyWhat() : "not busy");
        ZvWhenIdle([&] {
          seen.push_back(IsLoadRunning() || ZvBusy() ? "newcomer ran inside the run" : "newcomer ran after the run");
        });
        seen.push_back("run goes on");
      }
      if (c.Stop && Flash->Writes.size() == 2) ZvRequestStop();
    };
    EXPECT_EQ(Load(), !c.Stop) << Output();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"busy with load", "run goes on", "newcomer ran after the run"}));
    EXPECT_FALSE(ZvBusy());
    EXPECT_FALSE(ZvStopRequested());
    if (c.Stop) {
      EXPECT_EQ(Flash->Writes.size(), 3u);
      EXPECT_TRUE(Flash->Checks.empty());
      EXPECT_EQ(Flash->Codes.back(), uint32_t(MapAborted));
      EXPECT_NE(Output().find("<font color=red>*** aborted: the flash may be partly written ***</font><br>\n"), std::string::npos) << Output();
      EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapAborted));
    } else {
      EXPECT_EQ(Peek(0, 0x12AC), Image(SampleElf()));
      EXPECT_EQ(Flash->Codes.back(), uint32_t(MapDone));
    }
    Flash->OnWrite = nullptr;
  }
}

// A stop while the run verifies: every block was written, none verified, and the verdict
// says so, as a stop while it erases or writes says the flash may be partly written.
TEST_F(PipelineTest, AStopWhileVerifyingSaysTheFlashIsWrittenAndNotVerified) {
  EraseAll();
  SetFile(0, SampleElf(), kWriteAll);
  Flash->OnCheck = [] { ZvRequestStop(); };
  EXPECT_FALSE(Load()) << Output();
  Flash->OnCheck = nullptr;
  EXPECT_EQ(Peek(0, 0x12AC), Image(SampleElf())) << "written";
  EXPECT_EQ(Flash->Codes.back(), uint32_t(MapAborted));
  EXPECT_NE(Output().find("<font color=red>*** aborted: the flash is written and not verified ***</font><br>\n"),
            std::string::npos)
      << Output();
  EXPECT_EQ(Count(Output(), "*** aborted"), 1u) << Output();
}

TEST_F(PipelineTest, CodeOutsideEveryAreaIsLoadedInASecondPass) {
  const auto flashPart = PatternBytes(0x600, 11), ramPart = PatternBytes(0x300, 12);
  SetFile(0, Folder.Write("mixed.hex", IntelHex({{0x2000, flashPart}, {0x20000100, ramPart}})),
          kLoadCode | kLoadWrite | kLoadVerify);
  Poke(0x20000000, std::vector<uint8_t>(0x500, 0));
  EXPECT_TRUE(Load()) << Output();
  EXPECT_NE(Output().find("<br><font color=darkBlue>Loading 3 orphaned areas.</font><br>"),
            std::string::npos)
      << Output();
  EXPECT_EQ(Peek(0x2000, 0x600), flashPart);
  EXPECT_EQ(Peek(0x20000100, 0x300), ramPart);
  // First pass through the area; the second opens it, closes it before touching RAM, and
  // sends it nothing else.
  EXPECT_EQ(Flash->Codes,
            (std::vector<uint32_t>{MapOpen, MapEraseBegin, MapEraseEnd, MapWriteBegin, MapWriteEnd,
                                   MapVerifyCrcBegin, MapDone, MapOpen, MapDone, MapDone}));
  for (const auto& w : Flash->Writes) EXPECT_LT(w.Address, 0x40000u);
  EXPECT_EQ(Count(Output(), "Writing "), 2u);

  // A RAM-only load needs no second pass.
  MapDeleteAll();
  Flash = nullptr;
  Capture->Clear();
  EXPECT_TRUE(Load()) << Output();
  EXPECT_EQ(Output().find("orphaned"), std::string::npos);
  EXPECT_EQ(Count(Output(), "Writing "), 1u);
}

TEST_F(PipelineTest, OnlyAreasThatTakeCompressedBlocksReceiveThem) {
  MapDeleteAll();
  NorTestArea* plain = AddFlash(0x10000, 0x1FFFF, 1024, 0);
  NorTestArea* packed = AddFlash(0x20000, 0x2FFFF, 1024, MapCapCompressedWrite);
  const std::vector<uint8_t> zeros(0x800, 0);  // compresses well
  SetFile(0, Folder.Write("two.hex", IntelHex({{0x10000, zeros}, {0x20000, zeros}})),
          kLoadCode | kLoadWrite | kLoadVerify);
  EXPECT_TRUE(Load()) << Output();
  // Two neighbouring blocks make one record per area.
  ASSERT_EQ(plain->Writes.size(), 1u);
  EXPECT_FALSE(plain->Writes[0].Compressed);
  ASSERT_EQ(packed->Writes.size(), 1u);
  EXPECT_TRUE(packed->Writes[0].Compressed);
  EXPECT_EQ(packed->Writes[0].Bytes, zeros);
  EXPECT_EQ(Peek(0x10000, 0x800), zeros);
  EXPECT_EQ(Peek(0x20000, 0x800), zeros);
  // Without the preference nothing is compressed.
  ZvPreferences.Flags &= ~kPrefCompression;
  packed->Writes.clear();
  EXPECT_TRUE(Load()) << Output();
  ASSERT_EQ(packed->Writes.size(), 1u);
  EXPECT_FALSE(packed->Writes[0].Compressed);
}

TEST_F(PipelineTest, TheStartUpReadFillsTheDatabaseWithoutTouchingTheTarget) {
  SetFile(0, SampleElf(), kPatchAll);
  ClearAccesses();
  ResetRegistries();
  InstallComponents();
  RunStartupSteps(kStartupPostInit, 30, 30);  // the read, as the main window's start-up runs it
  ResetRegistries();
  ASSERT_NE(g_SdbRoot, nullptr);
  ASSERT_NE(g_SdbRoot->FirstDatabase, nullptr);
  EXPECT_EQ(std::string(g_SdbRoot->FirstDatabase->Path), SampleElf());
  EXPECT_TRUE(Flash->Codes.empty());
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty());
  // Only the reader's own texts and a newline: no path, time or statistics.
  EXPECT_EQ(Output().find("bytes code"), std::string::npos) << Output();
  EXPECT_EQ(Output().back(), '\n');

  SetFile(0, Folder.File("missing.elf"), kPatchAll);
  Capture->Clear();
  EXPECT_EQ(ReadLoadSets(), 1);
  EXPECT_NE(Output().find("Failed 0x2:"), std::string::npos);
}

// ---- failures: one verdict ---------------------------------------------------------------

// A run that fails ends with one verdict line that names the step and the reason; no later
// step starts, the failing one prints no statistics, and what the target holds is left as
// the failure left it (never reported as written).
struct FailureCase {
  const char* Name;
  uint32_t Flags;
  std::function<void(pvsim::VirtualProbe&, NorTestArea&)> Arm;
  const char* Verdict;  // a regular expression for the text between "*** " and " ***"
  std::vector<std::string> Absent;
  bool Untouched;  // the failure came before anything was erased
  // The probe leaves: its own lines ("ICE absent.") may come after the verdict.
  bool ProbeLeaves = false;
};

class PipelineFailureTest : public PipelineTest, public testing::WithParamInterface<FailureCase> {};

const FailureCase kFailures[] = {
    {"open", kWriteAll, [](pvsim::VirtualProbe&, NorTestArea& F) { F.OpenFails = true; },
     R"(Open failed: 00000000\.\.0003FFFF: the area did not open)",
     {"Patching", "Erasing", "Writing", "Verifying"}, true},
    {"patch_check", kPatchAll, [](pvsim::VirtualProbe&, NorTestArea& F) { F.CheckFails = true; },
     R"(Patch failed: no check value for the block at 00000000)",
     {"Patching (", "Erasing", "Writing", "Verifying"}, true},
    {"erase", kWriteAll, [](pvsim::VirtualProbe&, NorTestArea& F) { F.EraseFails = true; },
     R"(Erase failed: the area refused the sector at 00000000; the flash may be partly written)",
     {"Erasing (", "Writing", "Verifying"}, true},
    {"write", kWriteAll, [](pvsim::VirtualProbe&, NorTestArea& F) { F.WriteFails = true; },
     R"(Write failed: the area refused the block at 00000000; the flash may be partly written)", {"Writing (", "Verifying"}, false},
    {"crc", kWriteAll, [](pvsim::VirtualProbe&, NorTestArea& F) { F.CorruptAddress = 0x50A; },
     R"(CRC check failed: CRC mismatch at 00000500\.\.00000600)", {"Verifying ("}, false},
    // The probe drops off the bus while the third record goes out, and stays away.
    {"probe_lost", kWriteAll,
     [](pvsim::VirtualProbe& Probe, NorTestArea& F) {
       F.OnWrite = [&F, &Probe] {
         if (F.Writes.size() != 2) return;
         pvsim::Fault lost;
         lost.Kind = pvsim::FaultKind::Disconnect;
         lost.Param = 0;
         Probe.Faults().Add(lost);
       };
     },
     R"(Write failed: the ICE connection was lost \(status 1167\); the flash may be partly written)", {"Writing (", "Verifying"},
     false, true},
};

INSTANTIATE_TEST_SUITE_P(Steps, PipelineFailureTest, testing::ValuesIn(kFailures),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_P(PipelineFailureTest, AFailedRunEndsWithOneVerdictThatNamesTheStepAndTheReason) {
  const FailureCase& c = GetParam();
  const std::vector<uint8_t> image = Image(SampleElf());
  const std::vector<uint8_t> before = Peek(0, uint32_t(image.size()));
  ZvPreferences.Flags &= ~kPrefCompression;
  Flash->Geometry.WriteChunk = 256;  // several records
  SetFile(0, SampleElf(), c.Flags);
  c.Arm(*Probes.at(0), *Flash);
  EXPECT_FALSE(Load());
  const std::string out = Output();
  EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapAborted));
  EXPECT_EQ(Flash->Codes.back(), uint32_t(MapAborted));
  EXPECT_EQ(Count(out, "*** "), 1u) << out;
  // The run's last line.
  EXPECT_TRUE(std::regex_search(
      out, std::regex(std::string("<font color=red>\\*\\*\\* ") + c.Verdict +
                      " \\*\\*\\*</font><br>\n" + (c.ProbeLeaves ? "" : "$"))))
      << out;
  for (const std::string& absent : c.Absent)
    EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n" << out;
  const std::vector<uint8_t> after = Peek(0, uint32_t(image.size()));
  if (c.Untouched)
    EXPECT_EQ(after, before);
  else
    EXPECT_NE(after, image);
  EXPECT_FALSE(IsLoadRunning());
}

// An image larger than its flash is refused before the first erase, whether its tail lies
// in the area past the device's reported end or runs on past the area into no area: the
// flash, and the memory after it, stay as they were. An image that fills the flash to its
// last byte loads.
TEST_F(PipelineTest, AnImageLargerThanItsFlashIsRefusedBeforeAnythingIsErased) {
  const std::vector<uint8_t> image = Image(SampleElf());
  ASSERT_EQ(image.size(), 0x12ACu);
  const struct {
    const char* Name;
    uint32_t Last;        // of the area
    uint32_t DeviceSize;  // reported at opening
  } cases[] = {
      {"the device is smaller than its area", 0x3FFFF, 0x1000},
      {"the image runs past the area and its device", 0xFFF, 0x1000},
  };
  Poke(0, std::vector<uint8_t>(0x2000, 0xFF));
  const std::vector<uint8_t> before = Peek(0, 0x2000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MapDeleteAll();
    Flash = AddFlash(0, c.Last, 1024);
    Flash->Geometry.Size = c.DeviceSize;
    Capture->Clear();
    SetFile(0, SampleElf(), kWriteAll);
    EXPECT_FALSE(Load());
    const std::string out = Output();
    EXPECT_NE(out.find("<font color=red>*** Check failed: " + SampleElf() +
                       ": 0x2AC bytes of the image run past the end of the flash at 00000000 (0x1000 bytes) ***"),
              std::string::npos)
        << out;
    EXPECT_EQ(Count(out, "*** "), 1u) << out;
    EXPECT_TRUE(Flash->Erases.empty());
    EXPECT_TRUE(Flash->Writes.empty());
    EXPECT_EQ(Flash->Codes, (std::vector<uint32_t>{MapOpen, MapAborted}));
    EXPECT_EQ(Peek(0, 0x2000), before) << "neither the flash nor the memory after it";
  }
  MapDeleteAll();
  Flash = AddFlash(0, 0x12AB, 4);
  Capture->Clear();
  EXPECT_TRUE(Load()) << Output();
  EXPECT_EQ(Peek(0, 0x12AC), image);
}

// The read step checks every image before an area is opened: code that the load set's
// offset moves below 0 or past 4 GiB (it would wrap onto the vector table), a HEX address
// record without its two data bytes (its data would land 64 KiB low), bytes that two
// records or two files both give, a relocation the load does not know and code past
// MaxAddress. Each is refused with its reason and one verdict; no area is opened, and
// the flash and the memory around it, read back from the model, are as they were.
TEST_F(PipelineTest, ImagesThatWouldLandElsewhereAreRefusedBeforeAnAreaIsOpened) {
  const std::vector<uint8_t> sixteen = PatternBytes(16, 5);
  const std::string top = Folder.Write("top.hex", IntelHex({{0xFFFFFFF0, sixteen}}));
  const std::string shortBase =
      Folder.Write("short.hex", ":0100000408F3\n" + IntelHex({{0x10, sixteen}}).substr(15));
  // The sample with the load image of its .data moved onto its code (a linker script's
  // slip), made by arm-none-eabi-objcopy.
  const std::string slipped = Folder.File("slipped.elf");
  QProcess objcopy;
  objcopy.start("arm-none-eabi-objcopy", {"--change-section-lma", ".data=0x100", QString::fromStdString(SampleElf()),
                                          QString::fromStdString(slipped)});
  ASSERT_TRUE(objcopy.waitForFinished(30000) && objcopy.exitCode() == 0) << "arm-none-eabi-objcopy is needed";
  // The sample with one word of its first program header (the loadable segment 0 that holds
  // .text: 0x1290 bytes from file offset 0x1000 to address 0, as arm-none-eabi-readelf -l
  // shows it) replaced, as a damaged or hostile file has it.
  const std::string sample = TempDir::Read(SampleElf());
  auto segmentWord = [&](const char* Name, uint32_t Field, uint32_t Value) {
    std::string elf = sample;
    uint32_t phoff = 0;
    std::memcpy(&phoff, elf.data() + 28, 4);
    for (uint32_t at : {Field, Field == 8 ? 12u : Field}) std::memcpy(&elf[phoff + at], &Value, 4);
    return Folder.Write(Name, elf);
  };
  // The sample with its .text (section 1) made SHT_NOBITS: code the file says it does not
  // hold, where segment 0 carries the file's bytes for it.
  auto nobitsText = [&](const char* Name) {
    std::string elf = sample;
    uint32_t shoff = 0;
    uint16_t shentsize = 0;
    std::memcpy(&shoff, elf.data() + 32, 4);
    std::memcpy(&shentsize, elf.data() + 46, 2);
    const uint32_t nobits = 8;
    std::memcpy(&elf[shoff + 1 * shentsize + 4], &nobits, 4);
    return Folder.Write(Name, elf);
  };
  struct File {
    std::string Path;
    uint32_t Format, Relocation;
    int32_t Offset;
  };
  const struct {
    const char* Name;
    std::vector<File> Files;
    uint32_t MaxAddress;
    std::string Reason;
  } cases[] = {
      {"a binary moved below 0", {{Folder.Write("b.bin", std::string(64, '\x5A')), kFmtRaw, 1, -16}}, 0xFFFFFFFF,
       "Offset -0x10 moves the code at 0x0 below address 0 ***"},
      {"an ELF file moved below 0", {{SampleElf(), 0, 1, -4}}, 0xFFFFFFFF,
       "Offset -0x4 moves the code at 0x0 below address 0 ***"},
      {"a HEX record moved past 4 GiB", {{top, 0, 1, 32}}, 0xFFFFFFFF,
       "Offset 0x20 moves the code at 0xFFFFFFF0 (0x10 bytes) past the 4 GiB address limit ***"},
      {"a type 04 record of one byte", {{shortBase, 0, 0, 0}}, 0xFFFFFFFF,
       "Address record of 1 data bytes in line 1 (2 expected) ***"},
      {"records that overlap",
       {{Folder.Write("overlap.hex", IntelHex({{0x100, PatternBytes(32, 1)}, {0x118, PatternBytes(16, 2)}})), 0, 0,
         0}},
       0xFFFFFFFF, "the bytes at 00000118..0000011F are given twice ***"},
      {"a record given twice",
       {{Folder.Write("twice.hex", IntelHex({{0x100, sixteen}, {0x100, sixteen}})), 0, 0, 0}}, 0xFFFFFFFF,
       "the bytes at 00000100..0000010F are given twice ***"},
      {"an ELF segment loaded onto the code", {{slipped, 0, 0, 0}}, 0xFFFFFFFF,
       ": the bytes at 00000100..0000011B are given twice ***"},
      {"two files that overlap",
       {{Folder.Write("a.hex", IntelHex({{0x100, PatternBytes(32, 1)}})), 0, 0, 0},
        {Folder.Write("b.hex", IntelHex({{0x110, PatternBytes(64, 2)}})), 0, 0, 0}},
       0xFFFFFFFF,
       Folder.File("a.hex") + " and " + Folder.File("b.hex") + " give different bytes at 00000110..0000011F ***"},
      {"an unknown relocation", {{SampleElf(), 0, 99, 0}}, 0xFFFFFFFF,
       ": relocation 99 is none of 0 (none), 1 (physical), 6 (SPI) and 7 (relocatable) ***"},
      {"code past MaxAddress", {{Folder.Write("high.hex", IntelHex({{0xFFFFF8, sixteen}})), 0, 0, 0}}, 0xFFFFFF,
       ": the image at 00FFFFF8..01000007 lies past the top address FFFFFF ***"},
      // ELF files whose segment 0 the file does not hold as it says, or that puts it
      // elsewhere: .text would not be loaded, or be loaded in part, or wrap onto address 0.
      {"a segment past the end of the file", {{segmentWord("past.elf", 4, 0x5000), 0, 0, 0}}, 0xFFFFFFFF,
       "past.elf: Segment 0 at 0x0 (0x1290 bytes at offset 0x5000) lies outside the file ***"},
      {"a segment whose file size is cut short", {{segmentWord("short.elf", 16, 0x1000), 0, 0, 0}}, 0xFFFFFFFF,
       "short.elf: Section .text (0x1290 bytes at 0x0) is held only in part by segment 0 (0x1000 bytes of the file at "
       "0x0) ***"},
      {"a segment placed to wrap past 4 GiB", {{segmentWord("wrap.elf", 8, 0xFFFFFFF8), 0, 0, 0}}, 0xFFFFFFFF,
       "wrap.elf: Segment 0 at 0xFFFFFFF8 (0x1290 bytes) crosses the 4 GiB address limit ***"},
      {"a code section in no segment", {{segmentWord("none.elf", 8, 0x10000000), 0, 0, 0}}, 0xFFFFFFFF,
       "none.elf: Section .text (0x1290 bytes at 0x0) lies in no loadable segment ***"},
      {"a code section the file does not hold", {{nobitsText("nobits.elf"), 0, 0, 0}}, 0xFFFFFFFF,
       "nobits.elf: Section .text (0x1290 bytes at 0x0) is code the file does not hold (SHT_NOBITS), in segment 0 ***"},
      // Files that carry no code: the load would write and verify nothing.
      {"a HEX file of only an end record", {{Folder.Write("end.hex", ":00000001FF\n"), 0, 0, 0}}, 0xFFFFFFFF,
       "end.hex: the file holds no code to load ***"},
      {"a bFLT file", {{Folder.Write("flat.bflt", std::string("bFLT\0\0\0\x04", 8) + std::string(120, '\0')), 0, 0, 0}},
       0xFFFFFFFF, "flat.bflt: the file holds no code to load ***"},
  };
  Poke(0, PatternBytes(0x2000, 3));
  Poke(0xFFFFFFE0, PatternBytes(0x20, 4));
  Poke(0x1000000, PatternBytes(0x20, 6));
  const std::vector<uint8_t> low = Peek(0, 0x2000), high = Peek(0xFFFFFFE0, 0x20), past = Peek(0x1000000, 0x20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (LoadSet& s : ZvConfig.Files) s.Name[0] = 0;
    for (size_t i = 0; i < c.Files.size(); ++i)
      SetFile(int(i), c.Files[i].Path, kWriteAll, c.Files[i].Format, c.Files[i].Relocation, c.Files[i].Offset);
    ZvConfig.MaxAddress = c.MaxAddress;
    ForgetCalls();
    EXPECT_FALSE(Load());
    ZvConfig.MaxAddress = 0xFFFFFFFF;
    const std::string out = Output();
    EXPECT_NE(out.find(c.Reason), std::string::npos) << out;
    EXPECT_EQ(Count(out, "*** "), 1u) << out;
    EXPECT_NE(out.find("<font color=red>*** Read failed: "), std::string::npos) << out;
    EXPECT_EQ(std::count(Flash->Codes.begin(), Flash->Codes.end(), uint32_t(MapOpen)), 0) << "an area was opened";
    EXPECT_TRUE(Flash->Erases.empty() && Flash->Writes.empty());
    EXPECT_EQ(Peek(0, 0x2000), low) << "the flash changed";
    EXPECT_EQ(Peek(0xFFFFFFE0, 0x20), high);
    EXPECT_EQ(Peek(0x1000000, 0x20), past);
  }
  // The same files where nothing overlaps or wraps load; a second file that gives some of
  // the same bytes, byte for byte, is no conflict.
  for (LoadSet& s : ZvConfig.Files) s.Name[0] = 0;
  SetFile(0, top, kWriteAll, 0, 1, -0x10000);
  SetFile(1, Folder.File("a.hex"), kWriteAll);
  const std::vector<uint8_t> a = PatternBytes(32, 1);
  std::vector<uint8_t> shared(a.begin() + 8, a.end());
  shared.resize(shared.size() + 8, 0x77);
  SetFile(2, Folder.Write("shared.hex", IntelHex({{0x108, shared}})), kWriteAll);
  ForgetCalls();
  EXPECT_TRUE(Load()) << Output();
  EXPECT_EQ(Peek(0xFFFEFFF0, 16), sixteen);
  EXPECT_EQ(Peek(0x100, 32), a);
  EXPECT_EQ(Peek(0x120, 8), std::vector<uint8_t>(8, 0x77));
}

// The suite's one table of Intel HEX cases (LorApi's reader reads the same table): what a
// file gives is what the target holds after the load; a file that is refused fails the run
// before an area is opened.
TEST_F(PipelineTest, TheSuitesTableOfIntelHexCases) {
  for (const IntelHexCase& c : IntelHexReaderCases()) {
    SCOPED_TRACE(c.Name);
    Poke(0, std::vector<uint8_t>(0x20000, 0xFF));
    SetFile(0, Folder.Write("case.hex", c.Text), kWriteAll);
    ForgetCalls();
    EXPECT_EQ(Load(), c.Accepted) << Output();
    if (!c.Accepted) {
      EXPECT_EQ(std::count(Flash->Codes.begin(), Flash->Codes.end(), uint32_t(MapOpen)), 0) << "an area was opened";
      EXPECT_EQ(Peek(0, 0x20000), std::vector<uint8_t>(0x20000, 0xFF));
    }
    for (const auto& [at, data] : c.Bytes) EXPECT_EQ(Peek(at, uint32_t(data.size())), data);
  }
}

// Code outside the areas waits for a first pass that went well: after a failed one the
// orphan pass does not run, and the run stays failed.
TEST_F(PipelineTest, AFailedFirstPassLoadsNoOrphans) {
  const auto flashPart = PatternBytes(0x600, 11), ramPart = PatternBytes(0x300, 12);
  SetFile(0, Folder.Write("mixed.hex", IntelHex({{0x2000, flashPart}, {0x20000100, ramPart}})),
          kLoadCode | kLoadWrite | kLoadVerify);
  Poke(0x20000000, std::vector<uint8_t>(0x500, 0));
  Flash->EraseFails = true;
  EXPECT_FALSE(Load());
  EXPECT_EQ(Output().find("orphaned"), std::string::npos) << Output();
  EXPECT_EQ(Count(Output(), "*** "), 1u) << Output();
  EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapAborted));
  EXPECT_EQ(Peek(0x20000100, 0x300), std::vector<uint8_t>(0x300, 0));
}

}  // namespace
