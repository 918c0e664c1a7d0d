// The committed monitor images and the table the host compiles in: what the
// host's start relies on (vector table, information block, mailbox outside
// the image), which rows have an image, and that the committed files are what
// the sources build to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FirmwareTestSupport.h"
#include "TempDir.h"
#include "ZvMonitorImages.h"
#include "MonitorResult.h"
#include "zvmon.h"

namespace {

std::string MonitorDir() { return SourceDir() + "/firmware/monitor"; }

struct Row {
  uint32_t Chip;
  uint32_t Load, Info;
  uint32_t RamLow, RamHigh;  // RAM the smallest part of the family has for the work area and stack
  uint8_t Kind = ZVMON_KIND_INT;
};

// The Cortex-M internal-flash rows, the serial NOR rows of the DA parts, and their table
// addresses.
const Row kRows[] = {
    {17741, 0x20000000, 0x20000FE0, 0x20000000, 0x20002000},
    {17742, 0x20000000, 0x20000FE0, 0x20000000, 0x20002000},
    {19220, 0x20000000, 0x20000FE0, 0x1FFFF000, 0x20001000},
    {19221, 0x20000000, 0x20000FE0, 0x1FFFF000, 0x20001000},
    {20051, 0x20000000, 0x20000040, 0x20000000, 0x20004000},
    {195, 0x20008000, 0x20009FE0, 0x20000000, 0x20010000, ZVMON_KIND_SPI},
    {495, 0x20008000, 0x20009FE0, 0x20000000, 0x20010000, ZVMON_KIND_SPI},
    {2522, 0x20008000, 0x20009FE0, 0x20000000, 0x20080000, ZVMON_KIND_SPI},
};

TEST(MonitorImages, EveryCortexMRowHasAnImageAtItsTableAddresses)
{
  EXPECT_EQ(ZvMonitorImageCount, sizeof kRows / sizeof kRows[0]);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.Chip);
    const ZvMonitorImage* image = ZvFindMonitorImage(row.Chip, row.Kind);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->LoadAddress, row.Load);
    EXPECT_EQ(image->InfoAddress, row.Info);
    EXPECT_EQ(image->Caps, 0x1u) << "compressed writes";
    const uint8_t* p = image->Image;
    uint32_t infoOffset = row.Info - row.Load;
    ASSERT_GE(image->ImageSize, infoOffset + ZVMON_INFO_SIZE);
    if (infoOffset != 0x40) {
      EXPECT_EQ(image->ImageSize, infoOffset + ZVMON_INFO_SIZE) << "the information block ends the image";
    }

    // The information block as the image carries it: not yet published.
    EXPECT_EQ(Le32(p + infoOffset + ZVMON_INFO_MAILBOX), ZVMON_INFO_UNPUBLISHED);
    EXPECT_EQ(Le32(p + infoOffset + ZVMON_INFO_MAILBOX2), 0u);
    EXPECT_EQ(Le32(p + infoOffset + ZVMON_INFO_MAILBOX_SIZE), image->MailboxSize);
    EXPECT_EQ(Le32(p + infoOffset + ZVMON_INFO_CLOCK_WORD), 0u);
    EXPECT_GE(image->MailboxSize, ZVMON_MB_MIN_SIZE);
    EXPECT_LE(image->MailboxSize - ZVMON_MB_HEADER, 4096u) << "the load never sends more";

    // Vector table: the stack in the family's RAM, the entry a Thumb address
    // inside the image.
    uint32_t sp = Le32(p), entry = Le32(p + 4);
    EXPECT_EQ(sp & 7u, 0u);
    EXPECT_GT(sp, row.RamLow);
    EXPECT_LE(sp, row.RamHigh);
    EXPECT_EQ(entry & 1u, 1u);
    EXPECT_GE(entry, row.Load + 0x40);
    EXPECT_LT(entry, row.Load + image->ImageSize);
  }
}

TEST(MonitorImages, RowsWithoutABuildableMonitorHaveNoImage)
{
  // CR16C parts, the MIPS parts and the LMX5100; a chip's row of another kind.
  struct {
    uint32_t Chip;
    uint8_t Kind;
  } rows[] = {{111, 20}, {241, 20}, {428, 2}, {430, 11}, {450, 2}, {453, 20},
              {195, 11}, {2522, 11}, {5100, 29}, {17746, 11}, {20051, 20}};
  for (const auto& row : rows) {
    EXPECT_EQ(ZvFindMonitorImage(row.Chip, row.Kind), nullptr) << row.Chip;
  }
}

TEST(MonitorImages, TableMatchesTheCommittedBinaries)
{
  for (unsigned i = 0; i < ZvMonitorImageCount; i++) {
    const ZvMonitorImage& image = ZvMonitorImages[i];
    SCOPED_TRACE(image.Name);
    std::vector<uint8_t> file = ReadFileBytes(MonitorDir() + "/images/" + image.Name + ".bin");
    EXPECT_EQ(file, std::vector<uint8_t>(image.Image, image.Image + image.ImageSize));
  }
}

TEST(MonitorImages, CommittedImagesAreBuiltFromTheSources)
{
  if (FindTool("arm-none-eabi-gcc").empty()) GTEST_SKIP() << "arm-none-eabi-gcc is not installed";
  TempDir temp;
  ToolRun run = RunTool("/bin/bash", {MonitorDir() + "/build.sh", temp.Path()}, 120000);
  ASSERT_TRUE(run.Finished && run.ExitCode == 0) << run.Output;
  std::vector<std::string> files = {"ZvMonitorImages.c"};
  for (unsigned i = 0; i < ZvMonitorImageCount; i++) files.push_back(std::string(ZvMonitorImages[i].Name) + ".bin");
  for (const auto& name : files) {
    EXPECT_EQ(ReadFileBytes(temp.File("images/" + name)), ReadFileBytes(MonitorDir() + "/images/" + name))
        << name << " is out of date: run firmware/monitor/build.sh";
  }
}

}  // namespace
