// The erase commands of the CR16C parts on their models (the LMX5100 with its flash
// controller, the SC14480 with its internal flash, the SC14452 with its SPI flash): a core
// that runs is refused before anything on the part is written, also one the debugger
// believes halted; a part without that flash is refused before anything is written; "Done"
// comes only after the lines that name what was erased, as the models' own record of their
// erases shows it.
#include <regex>

#include "Lmx510xFlash.h"
#include "Sc144xxPartFixture.h"
#include "Sc144xxSpiModel.h"
#include "SpiNorFlash.h"

namespace {

class Sc144xxEraseTest : public Sc144xxPartTest {
 protected:
  // What the part's flash holds: the program flash (or the SPI flash) and the erases it
  // counted.
  struct FlashState {
    std::vector<uint8_t> Bytes;
    size_t Erases = 0;
    bool operator==(const FlashState&) const = default;
  };
  FlashState State() {
    return WithTarget([](pvsim::SparseTarget& T) {
      FlashState s;
      if (pvsim::Lmx510xFlash* F = pvsim::Lmx510xFlash::Of(T)) {
        s.Bytes = F->Flash();
        s.Erases = F->PageErases.size() + F->InfoErases.size();
      } else if (pvsim::Sc144xxIntFlash* F = pvsim::Sc144xxIntFlash::Of(T)) {
        s.Bytes = F->Program();
        s.Erases = F->PageErases.size() + F->InfoErases.size();
      } else if (pvsim::Sc144xxSpi* S = pvsim::Sc144xxSpi::Of(T)) {
        s.Bytes = S->Nor().Contents();
      }
      return s;
    });
  }
};

// A core that runs, whether the debugger knows it or not, is refused in one line before a
// single write reaches the part: it is neither halted nor reset, and the flash stays.
TEST_F(Sc144xxEraseTest, ARunningCoreIsRefusedBeforeAnythingIsWritten) {
  const struct {
    uint32_t Part;
    const char* Command;
    const char* Refusal;
    bool Closing;  // the erase's failure line follows
  } cases[] = {
      {kLmx, "xe", "Cannot access LMX5100 program flash while target CPU is running.\n", true},
      {kLmx, "xi", "Cannot access LMX5100 information blocks while target CPU is running.\n", true},
      {kLmx, "xb 400 0 FFFFFFFF", "Cannot access LMX5100 information block 1 while target CPU is running.\n", false},
      {480, "8e", "Cannot access SC144xx program flash while target CPU is running.\n", true},
      {480, "8i", "Cannot access SC144xx information blocks while target CPU is running.\n", true},
      {452, "!fe", "Cannot access external flash while target CPU is running.\n", true},
      {452, "fe", "Cannot access external flash while target CPU is running.\n", true},
  };
  for (const auto& c : cases) {
    for (const bool known : {false, true}) {
      SCOPED_TRACE(std::string(c.Command) + (known ? ", run by the debugger" : ", run behind its back"));
      StartPart(c.Part);
      if (c.Part == 452) MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
      const FlashState before = State();
      RunCore(c.Part, known);
      Run(c.Command);
      const std::string out = Events.Printed();
      EXPECT_EQ(out.rfind(c.Refusal + std::string(c.Closing ? "Erase failed (" : ""), 0), 0u) << out;
      EXPECT_EQ(out.find("Done"), std::string::npos) << out;
      EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty()) << "a write reached the running part";
      EXPECT_TRUE(Accesses(pvsim::AccessOp::RegWrite).empty()) << "a CPU register was written";
      EXPECT_FALSE(CoreHalted()) << "the core was stopped";
      EXPECT_EQ(CpuHooks.CpuRunning, known ? 1 : 0);
      EXPECT_TRUE(State() == before) << "the flash changed";
      DisconnectTarget();
      Probes.clear();
      MapDeleteAll();
    }
  }
}

// A part that does not have the flash a command erases is refused, in the one line of every
// command that does not apply, before anything is written: the SC14452 and an LMX510x have
// no SC144xx internal flash, an SC144xx is no LMX510x.
TEST_F(Sc144xxEraseTest, APartWithoutThatFlashIsRefusedUpFront) {
  const struct {
    uint32_t Part;
    const char* Command;
    const char* Refusal;
  } cases[] = {
      {452, "8e", "This command is not available on 452.\n"},
      {452, "8i", "This command is not available on 452.\n"},
      {452, "xe", "This command is not available on 452.\n"},
      {480, "xi", "This command is not available on 480.\n"},
      {kLmx, "8e", "This command is not available on CR16C.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    StartPart(c.Part);
    const FlashState before = State();
    Run(c.Command);
    const std::string out = Events.Printed();
    EXPECT_EQ(out, c.Refusal);
    EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty()) << "a write reached the part";
    EXPECT_TRUE(State() == before) << "the flash changed";
    DisconnectTarget();
    Probes.clear();
  }
}

// "Done" follows the lines that name what was erased, each as the part's model counted its
// erases; "xb" says which block it erased, not a program-flash area it left alone.
TEST_F(Sc144xxEraseTest, DoneComesAfterWhatWasErased) {
  const struct {
    uint32_t Part;
    const char* Command;
    const char* Erased;  // the lines before "Done ("
    size_t PageErases, InfoErases;
    bool ProgramErased;
  } cases[] = {
      {kLmx, "xe", "Erased 00000000..0003FFFF (256 KB).\nErased information block 1 (128 bytes).\n", 256, 1, true},
      {kLmx, "xi", "Erased information block 0 (128 bytes).\nErased information block 1 (128 bytes).\n", 0, 2, false},
      {480, "8e", "Erased 000F0000..0018FFFF (640 KB).\nErased information block 1 (written again: not programmed) (2 KB).\n",
       640, 2, true},
      {480, "8i", "Erased information block 1 (2 KB).\nErased information block 2 (2 KB).\nErased information block 3 (1 KB).\n",
       0, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    StartPart(c.Part);
    WithTarget([](pvsim::SparseTarget& T) {
      if (pvsim::Lmx510xFlash* F = pvsim::Lmx510xFlash::Of(T)) F->SetInfoWord(127, 0xFC0D);
      return 0;
    });
    Run(c.Command);
    const std::string out = Events.Printed();
    const size_t done = out.find("Done (");
    ASSERT_NE(done, std::string::npos) << out;
    const std::string erased(c.Erased);
    EXPECT_EQ(out.substr(done - std::min(done, erased.size()), erased.size()), erased) << out;
    EXPECT_TRUE(std::regex_search(out.substr(done), std::regex("^Done \\([0-9.]+ sec\\)\\.\n$"))) << out;
    WithTarget([&](pvsim::SparseTarget& T) {
      if (pvsim::Lmx510xFlash* L = pvsim::Lmx510xFlash::Of(T)) {
        EXPECT_EQ(L->PageErases.size(), c.PageErases);
        EXPECT_EQ(L->InfoErases.size(), c.InfoErases);
        EXPECT_EQ(L->Flash() == std::vector<uint8_t>(L->Flash().size(), 0xFF), c.ProgramErased);
      } else {
        pvsim::Sc144xxIntFlash* F = pvsim::Sc144xxIntFlash::Of(T);
        EXPECT_EQ(F->PageErases.size(), c.PageErases);
        EXPECT_EQ(F->InfoErases.size(), c.InfoErases);
        EXPECT_EQ(F->Program() == std::vector<uint8_t>(F->Program().size(), 0xFF), c.ProgramErased);
      }
      return 0;
    });
    DisconnectTarget();
    Probes.clear();
  }

  // "xb": information block 1 erased and written again; the program flash as it was.
  StartPart(kLmx);
  const FlashState before = State();
  Run("xb 400 0 FFFFFFFF");
  const std::string out = Events.Printed();
  EXPECT_NE(out.find("\nNOTE: Information block 1 (128 bytes) was erased and written again with the new protection "
                     "word; the program flash was not erased.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("20000..3FFFF"), std::string::npos) << out;
  EXPECT_EQ(State().Bytes, before.Bytes);
  EXPECT_EQ(WithTarget([](pvsim::SparseTarget& T) { return pvsim::Lmx510xFlash::Of(T)->InfoErases; }),
            std::vector<uint32_t>{1});
}

// Nothing to erase, or no probe to erase through, is no "Done": the flash commands end as
// failed, the chip commands with their refusal.
TEST_F(Sc144xxEraseTest, NothingToEraseOrNoProbeIsNoDone) {
  StartPart(452);
  Run("fe");
  EXPECT_EQ(Events.Printed().rfind("No external flash areas defined.\nErase failed (", 0), 0u) << Events.Printed();
  MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
  DisconnectTarget();
  const struct {
    const char* Command;
    bool Fails;  // the erase's failure line follows the refusal
  } cases[] = {{"fe", true}, {"!fe", true}, {"8e", false}, {"xe", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    Events.Clear();
    Run(c.Command);
    const std::string out = Events.Printed();
    EXPECT_EQ(out.find("Erase failed (") != std::string::npos, c.Fails) << out;
    EXPECT_EQ(out.find("Done"), std::string::npos) << out;
  }
}

}  // namespace
