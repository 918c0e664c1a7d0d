// The NVIC view's rows without a target: names from a program's own interrupt enumeration,
// the vector count from its vector table (programs built by arm-none-eabi-gcc from
// nvic/nvic_names.c with tables of 24, 8 and 300 vectors), the snapshot compare, and the
// row texts for every enable/pending combination and priority width.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "CortexViews.h"
#include "Sdb.h"
#include "CpuHooks.h"
#include "TargetTypes.h"
#include "TargetAccess.h"
#include "ZvConfig.h"

namespace {

class NvicNames : public testing::Test {
 protected:
  void SetUp() override {
    ResetConfigRecord();
    ZvConfig.MaxAddress = 0xFFFFFFFF;
    ZvConfig.Cpu = kCpuCortexM;
    CodeSpace = 1;
  }
  void Load(const char* Elf) {
    SdbInit();
    Loaded = true;
    ASSERT_EQ(SdbLoadFile(Elf, kFmtElf, kSdbLoadCode | kSdbLoadSymbols, nullptr, 0, 0), 0) << Elf;
    SdbEndLoad();
  }
  void Unload() {
    if (Loaded) SdbTerminate();
    Loaded = false;
  }
  void TearDown() override { Unload(); }
  bool Loaded = false;
  std::unique_ptr<NvicBlock> Block = std::make_unique<NvicBlock>();
};

TEST_F(NvicNames, CountFromTheVectorTableIsHeldTo16Through256) {
  // Without a target nothing is read: no snapshot is taken from the reads' fill.
  const struct {
    const char* Elf;
    uint32_t Vectors;
    uint8_t Words;
  } Cases[] = {{NVIC_ELF_24, 24, 1}, {NVIC_ELF_8, 16, 1}, {NVIC_ELF_300, 256, 8}};
  for (const auto& C : Cases) {
    Load(C.Elf);
    std::memset(Block.get(), 0x5A, sizeof *Block);
    BuildNvicNames(Block.get());
    EXPECT_EQ(Block->VectorCount, C.Vectors) << C.Elf;
    EXPECT_EQ(Block->NvicWords, C.Words) << C.Elf;
    EXPECT_FALSE(ReadNvicSnapshot(Block.get(), true));
    for (uint32_t i = 0; i < kNvicSnapshotSize; ++i) ASSERT_NE(Block->Snapshot[i], 0xEE) << C.Elf << " byte " << i;
    Unload();
  }
  EXPECT_EQ(ClampVectorCount(0), 0u);
  EXPECT_EQ(ClampVectorCount(15), 16u);
  EXPECT_EQ(ClampVectorCount(257), 256u);
}

TEST_F(NvicNames, RowsAreNamedByTheProgramsEnumeration) {
  Load(NVIC_ELF_24);
  BuildNvicNames(Block.get());
  const std::pair<uint32_t, const char*> Names[] = {
      {0, "(stack)"}, {1, "Reset"},  {3, "HardFault"}, {4, "MemoryManagement"}, {15, "SysTick"},
      {16, "WDOG"},   {17, "UART0_RX"}, {18, ""},      {21, "TIMER_A"},          {23, ""}};
  for (auto [Row, Name] : Names) EXPECT_STREQ(Block->Rows[Row].Name, Name) << Row;
  // The vectors could not be read from the unreachable target: no handler is named from
  // them, and none is said to be absent ("-") either.
  EXPECT_STREQ(Block->Rows[5].Handler, "??");
  // The priority bits could not be read either: the default stays, and no snapshot is
  // taken.
  EXPECT_EQ(Block->PriorityBits, 2);
  EXPECT_FALSE(ReadNvicSnapshot(Block.get(), true));
}

TEST(NvicRows, NoTablePlainSystemNamesAndFortyRows) {
  SdbInit();
  auto Block = std::make_unique<NvicBlock>();
  BuildNvicNames(Block.get());
  EXPECT_EQ(Block->VectorCount, kNvicDefaultVectors);
  EXPECT_EQ(Block->NvicWords, 1);
  EXPECT_STREQ(Block->Rows[2].Name, "NonMaskableInt");
  EXPECT_STREQ(Block->Rows[16].Name, "");
  // Without a target nothing can be read: nothing to show, forced or not.
  EXPECT_FALSE(ReadNvicSnapshot(Block.get(), false));
  EXPECT_FALSE(ReadNvicSnapshot(Block.get(), true));
  SdbTerminate();
}

TEST(NvicRows, StatusAndPriorityTexts) {
  auto B = std::make_unique<NvicBlock>();
  std::memset(B.get(), 0, sizeof *B);
  B->VectorCount = 64;
  B->NvicWords = 2;
  B->PriorityBits = 3;
  // SHPR3 byte 3 (SysTick) and SHPR1 byte 0 (vector 4); ISER/ISPR of interrupts 0..2 and
  // 33; IPR bytes of interrupts 0, 1, 33.
  B->Snapshot[11] = 0xE0;
  B->Snapshot[0] = 0x20;
  const uint32_t Iser = 12, Ispr = 20, Ipr = 28;
  B->Snapshot[Iser] = 0b011;
  B->Snapshot[Ispr] = 0b110;
  B->Snapshot[Iser + 4] = 0b10;
  B->Snapshot[Ipr + 0] = 0x40;
  B->Snapshot[Ipr + 1] = 0xFF;
  B->Snapshot[Ipr + 33] = 0x80;
  const struct {
    uint32_t Vector;
    const char* Int;
    const char* Priority;
    const char* Status;
  } Rows[] = {{0, "-", "0", ""},          {4, "-", "-1", ""},          {15, "-", "-7", ""},
              {16, "0", "-2", "Enabled"}, {17, "1", "-7", "Enabled, Pending"},
              {18, "2", "0", "Pending"},  {19, "3", "0", ""},          {49, "33", "-4", "Enabled"}};
  for (const auto& R : Rows) {
    const NvicRowText T = NvicRowTexts(*B, R.Vector);
    EXPECT_EQ(T.Column[0], std::to_string(R.Vector));
    EXPECT_EQ(T.Column[1], R.Int) << R.Vector;
    EXPECT_EQ(T.Column[4], R.Priority) << R.Vector;
    EXPECT_EQ(T.Column[5], R.Status) << R.Vector;
  }
  EXPECT_EQ(NvicPriorityText(0x40, 3), "-2");
  EXPECT_EQ(NvicPriorityText(0xC0, 2), "-3");
  EXPECT_EQ(NvicPriorityText(0xFF, 8), "-255");
}

}  // namespace
