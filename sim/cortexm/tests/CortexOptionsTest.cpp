// The pvsim options of the Cortex-M model and the ELF images it loads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "CortexTarget.h"
#include "ElfImage.h"
#include "PvsimOptions.h"
#include "TempDir.h"

using namespace pvsim;
using namespace pvsim::cortexm;

namespace {

// ZV_TEST_SOURCE_DIR, when set, takes the place of the compiled-in source root.
std::string SampleElf() {
  const char* Root = std::getenv("ZV_TEST_SOURCE_DIR");
  return std::string(Root ? Root : ZV_SOURCE_DIR) + "/firmware/sample/lm3s6965evb/sample.elf";
}

// A file that cannot be opened gives an empty vector and no error, so callers check the size
// before they index into it.
std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

TEST(CortexOptions, SelectTheModelItsVariantAndItsImage) {
  RegisterCortexPvsimOptions();
  TempDir Dir;
  chmod(Dir.Path().c_str(), 0700);
  PvsimConfig C;
  std::string Error;
  // --cortex-m and --cortex-image apply to the --probe before them: probe 0 stays without a Cortex
  // target, probe 1 gets the M0 and the image.
  ASSERT_TRUE(ParsePvsimArgs({"--dir", Dir.Path(), "--probe", "plain", "--probe", "m0", "--cortex-m",
                              "Cortex-M0", "--cortex-image", SampleElf()},
                             &C, &Error))
      << Error;
  EXPECT_NE(std::string(PvsimUsage()).find("--cortex-m VARIANT"), std::string::npos);
  auto Plain = StartProbe(C, 0, &Error);
  ASSERT_TRUE(Plain) << Error;
  EXPECT_EQ(Plain->With([](ProbeModel& M) { return dynamic_cast<CortexTarget*>(&M.Target()); }), nullptr);
  auto P = StartProbe(C, 1, &Error);
  ASSERT_TRUE(P) << Error;
  P->With([](ProbeModel& M) {
    auto* T = dynamic_cast<CortexTarget*>(&M.Target());
    // A failed ASSERT leaves just the lambda, which is enough to keep the null T from being
    // dereferenced below.
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T->PeekRegister(kCpuid), 0x410CC200u);
    EXPECT_EQ(T->PeekRegister(0), 0x20010000u) << "the image's initial stack pointer";
    EXPECT_EQ(T->Core().ReadCoreRegister(15), 0x100u) << "reset from the image's vector table";
  });

  for (const std::vector<std::string>& Bad :
       {std::vector<std::string>{"--cortex-m", "m7"},
        std::vector<std::string>{"--cortex-m", "m3", "--qemu-nothing"},
        std::vector<std::string>{"--cortex-image"}}) {
    PvsimConfig Out;
    EXPECT_FALSE(ParsePvsimArgs(Bad, &Out, &Error)) << Bad[0];
  }
  PvsimConfig Missing;
  // Parsing accepts a path that does not exist; the file is opened when the probe starts, so the
  // error shows up there.
  ASSERT_TRUE(ParsePvsimArgs({"--dir", Dir.Path(), "--cortex-image", Dir.File("none.elf")}, &Missing, &Error));
  EXPECT_FALSE(StartProbe(Missing, 0, &Error));
  EXPECT_NE(Error.find("cannot open"), std::string::npos) << Error;
}

TEST(CortexOptions, DamagedImagesLoadNothing) {
  TempDir Dir;
  const std::vector<uint8_t> Good = FileBytes(SampleElf());
  ASSERT_GT(Good.size(), 0x100u);
  // Overwrites bytes of a copy of the good image. The copy does not grow, so At plus the patch
  // length must stay inside it.
  auto Patched = [&](size_t At, std::vector<uint8_t> Bytes) {
    std::vector<uint8_t> F = Good;
    std::copy(Bytes.begin(), Bytes.end(), F.begin() + long(At));
    return F;
  };
  // Offset 28 of a 32-bit ELF header holds e_phoff, the file offset of the program headers.
  uint32_t Phoff = 0;
  std::memcpy(&Phoff, Good.data() + 28, 4);
  // Byte 4 of the file is the ELF class and byte 5 the byte order, 2 meaning 64-bit and
  // big-endian. The cut file ends 8 bytes into the first 32-byte program header. Offset 16 of that
  // header is p_filesz, which becomes 0x0FFFFFFF.
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Message;
  } Cases[] = {
      {"empty", {}, "no ELF file"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "no ELF file"},
      {"64-bit", Patched(4, {2}), "no 32-bit little-endian"},
      {"big-endian", Patched(5, {2}), "no 32-bit little-endian"},
      {"cut headers", std::vector<uint8_t>(Good.begin(), Good.begin() + Phoff + 8), "past the end"},
      {"segment beyond the file", Patched(Phoff + 16, {0xFF, 0xFF, 0xFF, 0x0F}), "past the end"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Path = Dir.File(C.Name);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // loader opens the path.
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(C.Bytes.data()),
                                                std::streamsize(C.Bytes.size()));
    SparseMemory M;
    std::string Error;
    EXPECT_FALSE(LoadElfImage(Path, M, &Error));
    EXPECT_NE(Error.find(C.Message), std::string::npos) << Error;
    // The intact image puts its initial stack pointer, 0x20010000, at address 0, so a vector table
    // loaded before the refusal would show here.
    EXPECT_EQ(M.Peek32(0), 0u) << "nothing loaded";
  }
}

}  // namespace
