// The sample firmware: gdb-multiarch drives it on QEMU's microbit and
// lm3s6965evb machines (break on a function, continue, read globals and
// struct members, step in, finish, step over, watch a global, take the
// HardFault); the committed ELF files match their sources; and the variant
// build changes one flash page only.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "FirmwareTestSupport.h"
#include "TempDir.h"

namespace {

// One parameterised test runs a batch gdb session against a live QEMU machine and matches the
// transcript; the other tests compare ELF and image bytes on disk without an emulator. The gdb
// script and the table of expected patterns form a pair: the script's @ markers and its order of
// stops have to agree with the regexes, so a change to one needs a change to the other. ReadElf32
// supplies the segments and symbols, and FlashImage flattens the segments into the byte images
// that two of the tests compare. A test that runs an external tool skips when that tool is not
// found.
std::string SampleDir() { return SourceDir() + "/firmware/sample"; }

// The order of commands carries the test. The first delete removes the accumulate breakpoint,
// which could otherwise stop the continue meant for the watchpoint. After system_reset, flushregs
// drops gdb's cached registers, since a monitor command changes the CPU without gdb knowing. The
// second fault request is set only once main is reached, after the startup code has run. The low
// nine bits of xPSR hold the active exception number, which is 3 for HardFault.
const char kGdbScript[] = R"(set pagination off
set confirm off
set width 0
break accumulate
continue
printf "@counter %u\n", g_counter
step
finish
next
printf "@scaled %u\n", scaled
finish
next
printf "@total %u\n", g_state.total
next
printf "@point %d %d\n", g_state.point.x, g_state.point.y
printf "@name %s\n", g_state.name
next
printf "@square %u\n", g_last_square
delete
watch g_counter
continue
printf "@counter2 %u\n", g_counter
delete
set var g_fault_request = 1
break HardFault_Handler
continue
printf "@exception %u\n", $xpsr & 0x1ff
bt
monitor system_reset
flushregs
printf "@reset_pc %#x\n", $pc
delete
break main
continue
set var g_fault_request = 2
break HardFault_Handler
continue
printf "@exception2 %u\n", $xpsr & 0x1ff
bt
)";

class SampleOnQemu : public ::testing::TestWithParam<const char*> {};

TEST_P(SampleOnQemu, GdbBreaksStepsWatchesAndSeesTheHardFault)
{
  std::string gdb = FindTool("gdb-multiarch");
  if (FindTool("qemu-system-arm").empty() || gdb.empty()) {
    GTEST_SKIP() << "qemu-system-arm or gdb-multiarch is not installed; this test needs both";
  }
  std::string machine = GetParam();
  // Relative to SampleDir(), which is handed to RunTool for the gdb run; ReadElf32 and QEMU get
  // the full path.
  std::string elf = machine + "/sample.elf";
  ElfFile image;
  ASSERT_TRUE(ReadElf32(SampleDir() + "/" + elf, &image));
  uint32_t resetHandler = 0;
  ASSERT_TRUE(image.Symbol("Reset_Handler", &resetHandler));

  // Declared before the machine so that it is destroyed after it: the machine is given this
  // directory's path.
  TempDir temp;
  QemuMachine qemu(machine, SampleDir() + "/" + elf, temp.Path());
  std::string error;
  ASSERT_TRUE(qemu.Start(&error)) << error;
  std::string script = temp.Write("session.gdb", kGdbScript);
  // gdb takes -ex and -x in the order given, so the target is connected before the script's first
  // command; -nx keeps a user's gdbinit from altering the output.
  ToolRun run = RunTool(gdb, {"-batch", "-nx", elf, "-ex", "target remote " + qemu.Socket(), "-x", script},
                        60000, SampleDir());
  qemu.Stop();
  ASSERT_TRUE(run.Finished) << "gdb did not finish:\n" << run.Output;
  const std::string& out = run.Output;

  // Each pattern is searched in the whole transcript, so the order of rows is not itself checked;
  // the value numbers $1 and $2 tie the two finish results to their order. In ECMAScript regexes a
  // dot does not match a newline, which keeps each "#3 .* in" on one backtrace line.
  struct Expectation {
    const char* What;
    const char* Pattern;
  } expectations[] = {
      {"breakpoint on a function", R"(Breakpoint 1, accumulate \(total=0, value=1\) at src/sample\.c:\d+)"},
      {"a global", R"(@counter 1\n)"},
      {"step into the call", R"(\nscale \(value=1\) at src/sample\.c:\d+)"},
      {"finish returns the value", R"(in accumulate \(total=0, value=1\)[^\n]*\n[^\n]*\nValue returned is \$1 = 3\n)"},
      {"a local after next", R"(@scaled 3\n)"},
      {"step out to the caller", R"(in sample_step \(\) at src/sample\.c:\d+\n[^\n]*\nValue returned is \$2 = 3\n)"},
      {"the struct after the call", R"(@total 3\n)"},
      {"step over a call, struct members", R"(@point 2 -1\n)"},
      {"an initialised string member", R"(@name zv4-sample\n)"},
      {"step over another call", R"(@square 1\n)"},
      {"a watchpoint on a global", R"(Old value = 1\nNew value = 2\n)"},
      {"the watched value", R"(@counter2 2\n)"},
      {"the HardFault handler is reached", R"(Breakpoint \d+, HardFault_Handler \(\))"},
      {"in the HardFault exception", R"(@exception 3\n)"},
      {"the fault unwinds to its cause",
       R"(<signal handler called>\n#2 +trigger_fault \(kind=1\) at src/sample\.c:\d+\n#3 .* in sample_step \(\))"},
      {"a second fault kind after a reset", R"(@exception2 3\n)"},
      {"the call into the system region",
       R"(<signal handler called>\n#2 +0x[0-9a-f]+ in \?\? \(\)\n#3 .* in trigger_fault \(kind=2\))"},
  };
  for (const auto& e : expectations) {
    EXPECT_TRUE(std::regex_search(out, std::regex(e.Pattern))) << e.What << "\n--- gdb output:\n" << out;
  }
  char resetPc[32];
  // Bit 0 of a Thumb function symbol marks the instruction set and is not part of the address: a
  // symbol value of 0xc1 must show up as pc 0xc0.
  std::snprintf(resetPc, sizeof resetPc, "@reset_pc %#x\n", resetHandler & ~1u);
  EXPECT_NE(out.find(resetPc), std::string::npos) << "system reset stops at Reset_Handler\n" << out;
}

// Each name serves both as the QEMU machine and as the sample's subdirectory.
INSTANTIATE_TEST_SUITE_P(Machines, SampleOnQemu, ::testing::Values("microbit", "lm3s6965evb"));

// The image of an ELF file in the memory that starts at Base: its loadable bytes there,
// gaps (if any) filled with 0xFF. A flash image (Base 0) leaves out what lies in RAM.
std::vector<uint8_t> FlashImage(const ElfFile& elf, uint32_t Base = 0)
{
  std::vector<uint8_t> flash;
  for (const auto& s : elf.Segments) {
    // An address below Base would wrap in the subtraction below, and a RAM segment kept with Base
    // 0 would stretch the image to over 512 MB.
    if (s.Address < Base || (Base == 0 && s.Address >= 0x20000000u)) continue;
    const size_t At = s.Address - Base;
    // Only grows, so segments may come in any order. With 0x10 bytes at offset 0 and 4 bytes at
    // 0x20, the size becomes 0x24 and 0x10 to 0x1F stay 0xFF.
    if (flash.size() < At + s.Bytes.size()) flash.resize(At + s.Bytes.size(), 0xFF);
    std::copy(s.Bytes.begin(), s.Bytes.end(), flash.begin() + At);
  }
  return flash;
}

TEST(SampleFirmware, FlashImageMatchesObjcopy)
{
  std::string objcopy = FindTool("arm-none-eabi-objcopy");
  if (objcopy.empty()) GTEST_SKIP() << "arm-none-eabi-objcopy is not installed";
  TempDir temp;
  // The RAM samples (m0ram, m33ram) are written into RAM from 0x20000000.
  const std::pair<const char*, uint32_t> images[] = {
      {"microbit/sample.elf", 0}, {"microbit/sample-variant.elf", 0}, {"lm3s6965evb/sample.elf", 0},
      {"m0ram/sample.elf", 0x20000000u}, {"m33ram/sample.elf", 0x20000000u}};
  for (const auto& [elf, base] : images) {
    SCOPED_TRACE(elf);
    ElfFile image;
    ASSERT_TRUE(ReadElf32(SampleDir() + "/" + elf, &image));
    std::string bin = temp.File("flash.bin");
    ToolRun run = RunTool(objcopy, {"-O", "binary", SampleDir() + "/" + elf, bin}, 20000);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // objcopy pads gaps with zero by default and starts at the lowest section, so equality also
    // requires that the segments begin at base and leave no gap that FlashImage would fill with
    // 0xFF.
    EXPECT_EQ(FlashImage(image, base), ReadFileBytes(bin));
  }
}

TEST(SampleFirmware, VariantChangesOneFunctionInOneFlashPage)
{
  ElfFile base, variant;
  ASSERT_TRUE(ReadElf32(SampleDir() + "/microbit/sample.elf", &base));
  ASSERT_TRUE(ReadElf32(SampleDir() + "/microbit/sample-variant.elf", &variant));
  std::vector<uint8_t> a = FlashImage(base), b = FlashImage(variant);
  ASSERT_EQ(a.size(), b.size()) << "same layout";
  ASSERT_GT(a.size(), 4u * 1024) << "the image spans several 1 KB pages";
  uint32_t factor = 0, next = 0;
  ASSERT_TRUE(base.Symbol("sample_factor", &factor));
  // The start of scale serves as the end of sample_factor, which relies on the linker placing the
  // two next to each other.
  ASSERT_TRUE(base.Symbol("scale", &next));
  std::vector<size_t> changed;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] != b[i]) changed.push_back(i);
  }
  // Must be fatal: identical images would pass the loop below without checking anything.
  ASSERT_FALSE(changed.empty());
  for (size_t i : changed) {
    EXPECT_GE(i, (factor & ~1u)) << "change outside sample_factor";
    EXPECT_LT(i, (next & ~1u)) << "change outside sample_factor";
    // With Base 0 an index is also a flash address, so dividing by 1024 gives the page: 0x7FF is
    // in page 1, 0x800 in page 2.
    EXPECT_EQ(i / 1024, changed.front() / 1024) << "changes in more than one page";
  }
}

TEST(SampleFirmware, CommittedElfFilesAreBuiltFromTheSources)
{
  if (FindTool("arm-none-eabi-gcc").empty()) GTEST_SKIP() << "arm-none-eabi-gcc is not installed";
  TempDir temp;
  // Builds into the temporary directory under the same relative paths, leaving the committed files
  // as they are. The comparison is byte for byte, so a toolchain that generates different code
  // fails it even when the sources are unchanged.
  ToolRun run = RunTool("/bin/bash", {SampleDir() + "/build.sh", temp.Path()}, 120000);
  ASSERT_TRUE(run.Finished && run.ExitCode == 0) << run.Output;
  for (const char* elf : {"microbit/sample.elf", "microbit/sample-variant.elf", "lm3s6965evb/sample.elf",
                          "m0ram/sample.elf", "m33ram/sample.elf"}) {
    EXPECT_EQ(ReadFileBytes(temp.File(elf)), ReadFileBytes(SampleDir() + "/" + elf))
        << elf << " is out of date: run firmware/sample/build.sh";
  }
}

}  // namespace
