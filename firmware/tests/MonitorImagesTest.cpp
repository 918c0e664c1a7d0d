// The committed monitor images and the table the host compiles in: what the
// host's start relies on (vector table or entry, information block, mailbox
// outside the image), which rows have an image, and that the committed files
// are what the sources build to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <lzf.h>

#include <random>

#include "Cr16Core.h"
#include "Cr16Program.h"
#include "FirmwareTestSupport.h"
#include "TempDir.h"
#include "ZvMonitorImages.h"
#include "MonitorResult.h"
#include "zvmon.h"

namespace {

std::string MonitorDir() { return SourceDir() + "/firmware/monitor"; }

// The cr16-elf tools of the toolchain cache (the place the build was configured with, or
// ZV4_CR16_BIN), or empty when it has not been built. build.sh gets the same place.
std::string Cr16Bin() {
  const char* bin = std::getenv("ZV4_CR16_BIN");
  const std::string folder = bin ? bin : ZV4_CR16_BIN;
  if (!std::ifstream(folder + "/cr16-elf-gcc").good()) return {};
  setenv("ZV4_CR16_BIN", folder.c_str(), 1);
  return folder;
}

// The images the build made from the sources (fresh-monitor-images.sh, once per build),
// with their ELF files: the folder, or empty with the reason in Why when the cross tools
// are missing or build.sh failed.
std::string FreshBuild(std::string* Why) {
  const std::string folder = ZV_FRESH_MONITOR_DIR;
  if (std::ifstream(folder + "/built").good()) {
    Why->clear();
    Cr16Bin();
    return folder + "/build";
  }
  std::ifstream why(folder + "/why");
  std::stringstream text;
  text << why.rdbuf();
  *Why = why.is_open() ? text.str() : "the build has not made the images from the sources (" + folder + ")";
  return {};
}

// The value of symbol Name in the output of nm, or 0 (a failure) when it has none.
uint32_t SymbolValue(const std::string& Nm, const std::string& Name) {
  const size_t at = Nm.find(" " + Name + "\n");
  EXPECT_NE(at, std::string::npos) << Name;
  if (at == std::string::npos) return 0;
  const size_t line = Nm.rfind('\n', at);
  return uint32_t(std::stoul(Nm.substr(line == std::string::npos ? 0 : line + 1), nullptr, 16));
}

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

// The CR16C/CR16C+ rows: the SC144xx internal-flash and SPI-flash rows and the LMX5100, at
// the monitor table's addresses (the information block 0x100 bytes into the image), with
// the RAM the work area and stack must stay in.
struct Cr16Row {
  const char* Image;
  std::vector<uint32_t> Chips;
  uint8_t Kind;
  uint32_t Load, RamEnd;
  uint32_t Caps;  // 0x1: compressed writes (the internal-flash area never sends them)
};
const Cr16Row kCr16Rows[] = {
    {"sc144xx-int", {428, 429, 430, 431, 432, 433, 434, 435, 436, 437, 438, 470, 471}, ZVMON_KIND_INT, 0x8000, 0x10000, 0},
    {"sc14451-int", {451}, ZVMON_KIND_INT, 0x8000, 0x10000, 0},
    {"sc14480-int", {480, 481, 482}, ZVMON_KIND_INT, 0x10000, 0x20000, 0},
    {"sc144xx-spi", {241, 242, 441, 442, 443, 444, 446, 447, 448, 491}, ZVMON_KIND_SPI, 0x0, 0x8000, 1},
    {"sc14450-spi", {111, 450}, ZVMON_KIND_SPI, 0x18000, 0x20000, 1},
    {"sc14452-spi", {452}, ZVMON_KIND_SPI, 0x10000, 0x18000, 1},
    {"lmx510x", {5100}, ZVMON_KIND_LMX, 0xEC000, 0xEE800, 1},
};

TEST(MonitorImages, EveryCr16RowHasAnImageWithItsInformationBlockAtItsTableAddress)
{
  for (const Cr16Row& row : kCr16Rows) {
    for (uint32_t chip : row.Chips) {
      SCOPED_TRACE(chip);
      const ZvMonitorImage* image = ZvFindMonitorImage(chip, row.Kind);
      ASSERT_NE(image, nullptr);
      EXPECT_STREQ(image->Name, row.Image);
      EXPECT_EQ(image->LoadAddress, row.Load);
      EXPECT_EQ(image->InfoAddress, row.Load + 0x100);
      EXPECT_EQ(image->Caps, row.Caps) << "compressed writes";
      // The code follows the information block; the block is not yet published.
      const uint8_t* info = image->Image + 0x100;
      ASSERT_GT(image->ImageSize, 0x100u + ZVMON_INFO_SIZE);
      EXPECT_EQ(Le32(info + ZVMON_INFO_MAILBOX), ZVMON_INFO_UNPUBLISHED);
      EXPECT_EQ(Le32(info + ZVMON_INFO_MAILBOX2), 0u);
      EXPECT_EQ(Le32(info + ZVMON_INFO_MAILBOX_SIZE), image->MailboxSize);
      EXPECT_EQ(Le32(info + ZVMON_INFO_CLOCK_WORD), 0u);
      EXPECT_GE(image->MailboxSize, ZVMON_MB_MIN_SIZE);
      EXPECT_LE(image->MailboxSize - ZVMON_MB_HEADER, 4096u) << "the load never sends more";
      EXPECT_LE(row.Load + image->ImageSize + image->MailboxSize, row.RamEnd);
    }
  }
}

// The entry of each CR16C image as the cross disassembler reads it: interrupts off, the
// stack pointer set inside the family's RAM, then a branch behind the information block;
// the ELF's symbols put the mailbox and the stack outside the image.
TEST(MonitorImages, Cr16EntryDisablesInterruptsSetsTheStackAndJumpsBehindTheInformationBlock)
{
  std::string why;
  const std::string build = FreshBuild(&why);
  if (build.empty() && why.rfind("build.sh", 0) != 0 && why.rfind("the build", 0) != 0) GTEST_SKIP() << why;
  ASSERT_FALSE(build.empty()) << why;
  const std::string bin = Cr16Bin();
  for (const Cr16Row& row : kCr16Rows) {
    SCOPED_TRACE(row.Image);
    const std::string elf = build + "/elf/" + row.Image + ".elf";
    ToolRun dis = RunTool(bin + "/cr16-elf-objdump", {"-d", "-j", ".image", "--start-address=" + std::to_string(row.Load),
                                                     "--stop-address=" + std::to_string(row.Load + 16), elf},
                          30000);
    ASSERT_TRUE(dis.Finished && dis.ExitCode == 0) << dis.Output;
    const std::string& text = dis.Output;
    const size_t di = text.find("\tdi");
    const size_t movd = text.find("movd\t$0x", di);
    const size_t br = text.find("\tbr\t", movd);
    ASSERT_NE(di, std::string::npos) << text;
    ASSERT_NE(movd, std::string::npos) << text;
    ASSERT_NE(br, std::string::npos) << text;
    EXPECT_NE(text.find(",(sp)", movd), std::string::npos) << text;
    EXPECT_NE(text.find("<_zvmon_main>", br), std::string::npos) << text;
    const uint32_t stack = uint32_t(std::stoul(text.substr(movd + 8), nullptr, 16));
    EXPECT_LE(stack, row.RamEnd) << text;

    ToolRun nm = RunTool(bin + "/cr16-elf-nm", {elf}, 30000);
    ASSERT_TRUE(nm.Finished && nm.ExitCode == 0) << nm.Output;
    auto symbol = [&](const std::string& Name) { return SymbolValue(nm.Output, Name); };
    EXPECT_GE(symbol("_zvmon_main"), row.Load + 0x100 + ZVMON_INFO_SIZE) << "code behind the information block";
    EXPECT_EQ(symbol("__stack_top"), stack);
    const uint32_t mailbox = symbol("_zvmon_mailbox"), bssEnd = symbol("__bss_end"), end = symbol("__image_end");
    EXPECT_GE(mailbox, end);
    EXPECT_EQ(mailbox % 4, 0u);
    EXPECT_LE(bssEnd + 0x200, stack);
  }
}

TEST(MonitorImages, EveryCortexMRowHasAnImageAtItsTableAddresses)
{
  size_t cr16Chips = 0;
  for (const Cr16Row& row : kCr16Rows) cr16Chips += row.Chips.size();
  EXPECT_EQ(ZvMonitorImageCount, sizeof kRows / sizeof kRows[0] + cr16Chips + 2) << "and the two MIPS rows";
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

// The MIPS SC14xxx rows (453, 463): one image in the on-chip RAM, disassembled by the
// cross binutils: the entry disables interrupts, sets a stack in that RAM, then one in the
// DDR2 RAM, and jumps behind the information block; the block names a clock word inside the image; no load or
// store of the image sits in a branch delay slot.
TEST(MonitorImages, MipsRowsStartTheirMonitorAndKeepAccessesOutOfDelaySlots)
{
  const std::string objdump = FindTool("mips-linux-gnu-objdump");
  if (objdump.empty()) GTEST_SKIP() << "mips-linux-gnu-objdump is not installed (binutils-mips-linux-gnu)";
  constexpr uint32_t kLoad = 0xBFC90000, kInfo = 0xBFC91600, kShram1End = 0xBFC95000;
  const ZvMonitorImage* image = ZvFindMonitorImage(453, ZVMON_KIND_SPI);
  ASSERT_NE(image, nullptr);
  const ZvMonitorImage* other = ZvFindMonitorImage(463, ZVMON_KIND_SPI);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Image, image->Image) << "one image serves both parts";
  EXPECT_EQ(image->LoadAddress, kLoad);
  EXPECT_EQ(image->InfoAddress, kInfo);
  const uint8_t* p = image->Image;
  const uint32_t info = kInfo - kLoad;
  EXPECT_EQ(Le32(p + info + ZVMON_INFO_MAILBOX), ZVMON_INFO_UNPUBLISHED);
  const uint32_t clock = Le32(p + info + ZVMON_INFO_CLOCK_WORD);
  EXPECT_GE(clock, kInfo + ZVMON_INFO_SIZE) << "the host starts no MIPS monitor without a clock word";
  EXPECT_LE(clock + 4, kLoad + image->ImageSize);

  TempDir temp;
  const std::string bin = temp.File("image.bin");
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(p), image->ImageSize);
  ToolRun dis = RunTool(objdump, {"-D", "-b", "binary", "-m", "mips:isa32r2", "-EL", "--adjust-vma=" + std::to_string(kLoad),
                                  bin},
                        30000);
  ASSERT_TRUE(dis.Finished && dis.ExitCode == 0) << dis.Output;
  std::vector<std::pair<uint32_t, std::string>> code;  // address, mnemonic and operands
  std::istringstream lines(dis.Output);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos || line.find_first_not_of(" 0123456789abcdef") != colon) continue;
    const size_t text = line.find('\t', colon + 2);
    if (text != std::string::npos) code.push_back({uint32_t(std::stoul(line.substr(0, colon), nullptr, 16)), line.substr(text + 1)});
  }
  ASSERT_GE(code.size(), 4u);
  EXPECT_EQ(code[0].second.substr(0, 2), "di");
  std::vector<uint32_t> stacks;  // each stack pointer the entry sets
  uint32_t target = 0;
  for (size_t i = 1; i < 12 && i < code.size(); ++i) {
    const std::string& t = code[i].second;
    if (t.rfind("lui\tsp,", 0) == 0) stacks.push_back(uint32_t(std::stoul(t.substr(7), nullptr, 16)) << 16);
    if (t.rfind("addiu\tsp,sp,", 0) == 0 && !stacks.empty()) stacks.back() += uint32_t(int32_t(std::stol(t.substr(12), nullptr, 0)));
    if (t.rfind("j\t", 0) == 0) target = uint32_t(std::stoul(t.substr(2), nullptr, 16));
  }
  // The DDR2 set-up runs on the end of the on-chip RAM, the monitor on a stack in DDR2.
  ASSERT_EQ(stacks.size(), 2u);
  EXPECT_EQ(stacks[0], kShram1End);
  EXPECT_GE(stacks[1], 0xA0000000u);
  EXPECT_LE(stacks[1], 0xA2000000u);
  EXPECT_GT(target, kInfo);
  EXPECT_LT(target, kLoad + image->ImageSize);
  // The code behind the information block: no load or store right after a branch or jump.
  std::string previous;
  for (const auto& [at, text] : code) {
    if (at < kInfo + ZVMON_INFO_SIZE || at >= clock) continue;
    const std::string op = text.substr(0, text.find('\t'));
    const bool access = op == "lb" || op == "lbu" || op == "lh" || op == "lhu" || op == "lw" || op == "sb" ||
                        op == "sh" || op == "sw" || op == "lwl" || op == "lwr" || op == "swl" || op == "swr";
    const bool branch = (previous[0] == 'b' && previous != "break") || previous[0] == 'j';
    EXPECT_FALSE(access && branch) << std::hex << at << " " << text << " follows " << previous;
    previous = op.empty() ? "?" : op;
  }
}

TEST(MonitorImages, RowsWithoutAMonitorHaveNoImage)
{
  // The SC144xx external parallel flash; a chip's row of another kind.
  struct {
    uint32_t Chip;
    uint8_t Kind;
  } rows[] = {{428, 2}, {450, 2}, {452, 2}, {453, 11}, {463, 2}, {441, 11}, {480, 20},
              {195, 11}, {2522, 11}, {5100, 11}, {17746, 11}, {20051, 20}};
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
  std::string why;
  const std::string build = FreshBuild(&why);
  if (build.empty() && why.rfind("build.sh", 0) != 0 && why.rfind("the build", 0) != 0) GTEST_SKIP() << why;
  ASSERT_FALSE(build.empty()) << why;
  std::vector<std::string> files = {"ZvMonitorImages.c"};
  for (unsigned i = 0; i < ZvMonitorImageCount; i++) {
    const std::string name = std::string(ZvMonitorImages[i].Name) + ".bin";
    if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(name);
  }
  for (const auto& name : files) {
    EXPECT_EQ(ReadFileBytes(build + "/images/" + name), ReadFileBytes(MonitorDir() + "/images/" + name))
        << name << " is out of date: run firmware/monitor/build.sh";
  }
}


// The SC14452 image expands and checks compressed blocks with CR16C code of its own. Run
// on the executor, it gives what the C expander and check of the other monitors give
// (themselves checked against liblzf): the result, the place it stopped in the stream and
// the buffer, the bytes it wrote and the lead, for liblzf streams whole and in the pieces
// the staging asks for, cut short, with bytes changed, and for random bytes; into a buffer
// of the image's size and into one a byte too short.
TEST(MonitorImages, TheSc14452ExpanderAndCheckAgreeWithTheCOnes)
{
  std::string why;
  const std::string build = FreshBuild(&why);
  if (build.empty() && why.rfind("build.sh", 0) != 0 && why.rfind("the build", 0) != 0) GTEST_SKIP() << why;
  ASSERT_FALSE(build.empty()) << why;
  const std::string elf = build + "/elf/sc14452-spi.elf";
  ToolRun nm = RunTool(Cr16Bin() + "/cr16-elf-nm", {elf}, 30000);
  ASSERT_TRUE(nm.Finished && nm.ExitCode == 0) << nm.Output;
  const uint32_t step = SymbolValue(nm.Output, "_zvmon_lzf_step"),
                 measure = SymbolValue(nm.Output, "_zvmon_lzf_measure");
  ASSERT_TRUE(step && measure);

  pvsim::SparseMemory memory;
  memory.SetDefaultKind(pvsim::RegionKind::Ram);
  cr16::MemoryBus bus{memory};
  cr16::Core core{bus, true};
  std::string error;
  ASSERT_TRUE(cr16::LoadProgram(elf, memory, core, &error)) << error;
  // Beside the image: the stream, the buffer, the state, a stack and the return address.
  constexpr uint32_t kIn = 0x30000, kOut = 0x34000, kState = 0x3F000, kReturn = 0x3F800, kStack = 0x40000;
  auto put32 = [&](uint32_t address, uint32_t value) { memory.Poke32(address, value); };
  constexpr uint32_t kLead = 0x3F100;
  // One call of the image's zvmon_lzf_step(state, until), or of zvmon_lzf_measure(state,
  // items, lead) (its third argument on the stack): its result.
  auto call = [&](uint32_t function, uint32_t second) {
    cr16::Registers& r = core.Regs();
    r.R[2] = kState & 0xFFFF;
    r.R[3] = kState >> 16;
    r.R[4] = second & 0xFFFF;
    r.R[5] = second >> 16;
    r.R[14] = kReturn >> 1;  // RA holds a word address
    put32(kStack - 4, kLead);
    r.R[15] = kStack - 4;
    r.Pc = function;
    for (int n = 0; r.Pc != kReturn; n++) {
      if (n == 20000000 || core.Step() != cr16::Event::None) {
        ADD_FAILURE() << "the expander did not return (pc " << std::hex << r.Pc << ")";
        return int32_t(0x7FFFFFFF);
      }
    }
    return int32_t((r.R[0] & 0xFFFF) | (r.R[1] & 0xFFFF) << 16);
  };
  constexpr uint32_t kScratch = 2304;  // the image's buffer
  std::mt19937 random(452);
  int cases = 0;
  // Expands Stream into OutSize bytes in pieces of Piece bytes (0: whole) with both
  // expanders, comparing after every piece.
  auto compare = [&](const std::vector<uint8_t>& stream, uint32_t outSize, uint32_t piece) {
    SCOPED_TRACE(testing::Message() << "stream of " << stream.size() << " bytes, buffer " << outSize << ", pieces of "
                                    << piece << ", case " << cases);
    ++cases;
    std::vector<uint8_t> hostOut(outSize, 0xA5);
    memory.Load(kIn, stream);
    memory.Load(kOut, hostOut);
    zvmon_lzf_state host{stream.data(), uint32_t(stream.size()), 0, hostOut.data(), outSize, 0};
    put32(kState, kIn);
    put32(kState + 4, uint32_t(stream.size()));
    put32(kState + 8, 0);
    put32(kState + 12, kOut);
    put32(kState + 16, outSize);
    put32(kState + 20, 0);
    for (uint32_t until = piece ? piece : 0xFFFFFFFFu;; until = until + piece) {
      const int32_t want = zvmon_lzf_step(&host, until);
      const int32_t got = call(step, until);
      ASSERT_EQ(got, want) << "until " << until;
      ASSERT_EQ(memory.Peek(kOut, outSize), hostOut) << "until " << until;
      if (want < 0) return;
      ASSERT_EQ(memory.Peek32(kState + 8), host.ip) << "until " << until;
      ASSERT_EQ(memory.Peek32(kState + 20), host.op) << "until " << until;
      if (piece == 0 || host.ip >= stream.size() || until > outSize) return;
    }
  };
  // The same stream checked Items items a call with both.
  auto compareCheck = [&](const std::vector<uint8_t>& stream, uint32_t outSize, uint32_t items) {
    SCOPED_TRACE(testing::Message() << "check of a stream of " << stream.size() << " bytes, buffer " << outSize
                                    << ", " << items << " items a call, case " << cases);
    ++cases;
    memory.Load(kIn, stream);
    zvmon_lzf_state host{stream.data(), uint32_t(stream.size()), 0, nullptr, outSize, 0};
    uint32_t lead = 0;
    put32(kState, kIn);
    put32(kState + 4, uint32_t(stream.size()));
    put32(kState + 8, 0);
    put32(kState + 12, 0);
    put32(kState + 16, outSize);
    put32(kState + 20, 0);
    put32(kLead, 0);
    for (;;) {
      const int32_t want = zvmon_lzf_measure(&host, items, &lead);
      const int32_t got = call(measure, items);
      ASSERT_EQ(got, want);
      if (want < 0) return;
      ASSERT_EQ(memory.Peek32(kState + 8), host.ip);
      ASSERT_EQ(memory.Peek32(kState + 20), host.op);
      ASSERT_EQ(memory.Peek32(kLead), lead);
      if (host.ip >= stream.size()) return;
    }
  };
  auto compress = [](const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> stream(bytes.size() + 64);
    const unsigned n = lzf_compress(bytes.data(), unsigned(bytes.size()), stream.data(), unsigned(stream.size()));
    stream.resize(n);
    return stream;
  };
  for (uint32_t length : {1u, 2u, 3u, 7u, 33u, 100u, 256u, 1000u, 2048u, kScratch}) {
    for (int kind = 0; kind < 3; kind++) {
      std::vector<uint8_t> bytes(length);
      for (uint32_t i = 0; i < length; i++) {
        // Firmware-like (short repeats), runs of one byte, and random bytes.
        bytes[i] = kind == 0 ? uint8_t((i / 3) % 17 ^ (i % 29 == 0 ? random() : 0))
                   : kind == 1 ? uint8_t(i / 300)
                               : uint8_t(random());
      }
      const std::vector<uint8_t> stream = compress(bytes);
      if (stream.empty()) continue;
      for (uint32_t piece : {0u, 1u, 16u, 64u, 256u}) compare(stream, kScratch, piece);
      for (uint32_t items : {1u, 8u, 0xFFFFFFFFu}) compareCheck(stream, kScratch, items);
      compareCheck(stream, length - 1, 8);
      compare(stream, length, 0);
      compare(stream, length - 1, 0);  // a byte too short: overflow
      // Cut short anywhere, and with a byte changed.
      for (int i = 0; i < 6; i++) {
        std::vector<uint8_t> cut(stream.begin(), stream.begin() + random() % stream.size());
        compare(cut, kScratch, 0);
        compareCheck(cut, kScratch, 8);
        std::vector<uint8_t> changed(stream);
        changed[random() % changed.size()] ^= uint8_t(1u << (random() % 8));
        compare(changed, kScratch, 16);
        compareCheck(changed, kScratch, 0xFFFFFFFFu);
      }
    }
  }
  for (int i = 0; i < 40; i++) {
    std::vector<uint8_t> noise(1 + random() % 600);
    for (auto& b : noise) b = uint8_t(random());
    compare(noise, kScratch, 0);
    compareCheck(noise, kScratch, 8);
  }
}

}  // namespace
