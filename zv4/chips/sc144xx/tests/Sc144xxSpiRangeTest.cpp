// The SC14441's SPI flash behind the project's default SPI area: the area is 4 MB, the
// part's flash 2 MB. Typed into the output window against the part's executing model
// (the flash monitor program on its core): once "fi" has identified the flash, the area
// ends where the flash ends, for the range check and for the memory layer. What lies
// past the flash is refused in one line and written nowhere (neither in the flash nor in
// CPU memory at the same address, both read back out of the model); a view shows the
// flash up to its end and says in one line that the rest is past it.
#include <QMdiArea>

#include "OutputHarness.h"
#include "Sc144xxMonitorLoadFixture.h"
#include "Sc144xxSpiModel.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvForms.h"
#include "MemoryWindow.h"

namespace {

class Sc144xxSpiRangeTest : public Sc144xxMonitorLoadTest {
 protected:
  void TearDown() override {
    SetFormArea(nullptr);
    Out.reset();
    Sc144xxMonitorLoadTest::TearDown();
  }
  // Bytes of the part's CPU memory at At, read on the model's bus.
  std::vector<uint8_t> Cpu(uint32_t At, uint32_t Length) {
    return Model([&](pvsim::Sc144xxTarget& T) {
      std::vector<uint8_t> b(Length);
      T.Bus().Read(At, b.data(), Length, 2);
      return b;
    });
  }
  // The whole flash, out of the flash model.
  std::vector<uint8_t> Flash() {
    return WithTarget([](pvsim::SparseTarget& T) { return pvsim::Sc144xxSpi::Of(T)->Nor().Contents(); });
  }
  std::unique_ptr<OutputHarness> Out;
};

TEST_F(Sc144xxSpiRangeTest, TheDefaultSpiAreaEndsWhereTheIdentifiedFlashEnds) {
  StartChip(441);
  UseProgram();
  Out = std::make_unique<OutputHarness>();
  QMdiArea forms;
  SetFormArea(&forms);
  ZvMap* area = MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x3FFFFF});
  ASSERT_NE(area, nullptr);
  const std::vector<uint8_t> flash = Flash();
  ASSERT_EQ(flash.size(), 0x200000u) << "the model's flash";
  // CPU memory at the addresses past the flash, and where the CPU sees them (from 0x20000).
  const std::vector<uint8_t> low = Cpu(0x200000, 0x10), mapped = Cpu(0x220000, 0x10);

  Out->Type("fi");
  const std::string identified = Out->Take();
  ASSERT_NE(identified.find("Total size: 200000"), std::string::npos) << identified;

  const std::string past = "SPI:200000 is past the end of the flash (SPI:0..SPI:1FFFFF)";
  for (const char* line : {"el SPI:200000 11223344", "el SPI:1FFFFE 11223344", "e SPI:3FFFFF 1",
                           "mf SPI:1FFF00 200 55"}) {
    SCOPED_TRACE(line);
    Out->Type(line);
    const std::string shown = Out->Take();
    const std::string printed = shown.substr(shown.find('\n') + 1);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << shown;
    EXPECT_NE(printed.find("past the end of the flash (SPI:0..SPI:1FFFFF)"), std::string::npos) << shown;
    EXPECT_EQ(printed.find("Write"), std::string::npos) << shown;
    EXPECT_EQ(printed.find("Fill memory"), std::string::npos) << shown;
  }
  EXPECT_EQ(Flash(), flash);
  EXPECT_EQ(Cpu(0x200000, 0x10), low);
  EXPECT_EQ(Cpu(0x220000, 0x10), mapped);
  // Below the layer of commands the same: the memory layer writes nothing past the flash.
  const uint8_t bytes[4] = {0x44, 0x33, 0x22, 0x11};
  EXPECT_FALSE(WriteTargetMemory(6, 0x200000, bytes, 4));
  EXPECT_EQ(Flash(), flash);
  EXPECT_EQ(Cpu(0x200000, 0x10), low);

  // The view: the flash's last 16 bytes, and one line for the 16 past it.
  Out->Type("d SPI:1FFFF0 20");
  EXPECT_EQ(Out->Take(), ">d SPI:1FFFF0 20\nError: " + past + "; SPI:200000..SPI:20000F not shown.\n");
  const QList<ZvMemWindow*> windows = forms.findChildren<ZvMemWindow*>();
  ASSERT_EQ(windows.size(), 1);
  EXPECT_EQ(windows[0]->Size(), 0x10u);
  EXPECT_EQ(windows[0]->Tree()->topLevelItemCount(), 1);
  // Past the flash nothing is shown: the address is refused in one line, no window opens.
  Out->Type("d SPI:200000");
  EXPECT_EQ(Out->Take(), ">d SPI:200000\n" + past + "\n");
  EXPECT_EQ(forms.findChildren<ZvMemWindow*>().size(), 1);
  // The memory layer reads the bytes past the flash as unreadable, never as CPU memory.
  uint8_t read[0x20];
  ReadTargetMemory(6, 0x1FFFF0, read, sizeof read);
  EXPECT_EQ(std::vector<uint8_t>(read + 0x10, read + 0x20), std::vector<uint8_t>(0x10, kUnreadableFill));
}

}  // namespace
