// The committed OS fixture firmware is what its build script makes of its sources.
#include <gtest/gtest.h>

#include "FirmwareTestSupport.h"
#include "TempDir.h"

TEST(OsFixtureFirmware, CommittedElfIsBuiltFromTheSources) {
  if (FindTool("arm-none-eabi-gcc").empty()) GTEST_SKIP() << "arm-none-eabi-gcc is not installed";
  TempDir temp;
  const std::string dir = OSFIXTURE_DIR;
  const ToolRun run = RunTool("/bin/bash", {dir + "/build.sh", temp.Path()}, 120000);
  ASSERT_TRUE(run.Finished && run.ExitCode == 0) << run.Output;
  EXPECT_EQ(ReadFileBytes(temp.File("lm3s6965evb/osfixture.elf")), ReadFileBytes(dir + "/lm3s6965evb/osfixture.elf"))
      << "osfixture.elf is out of date: run firmware/osfixture/build.sh";
}
