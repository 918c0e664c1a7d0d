// The library's exports as the dynamic symbol table shows them (read with nm): the 88
// probe operations and the five update-transport functions, with C linkage, and
// nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "TempDir.h"

namespace {

// Runs nm through a shell and collects the function names from its output. A popen that fails
// gives an empty set, as does an nm that prints no symbols, so the caller must treat an empty
// result as an error.
std::set<std::string> DynamicSymbols(const std::string& Library) {
  std::set<std::string> names;
  // The single quotes keep a path with spaces as one shell word. Without -C, nm prints C++ names
  // mangled, so a function that lost its C linkage shows up as something like _Z6PvInitv and
  // matches no expected name.
  const std::string command = "nm -D --defined-only '" + Library + "'";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char address[64], type[8], name[400];
    // The widths leave room for the terminating NUL in each array. A line such as
    // "0000000000001139 T PvInit" fills all three fields; T is global code, W a weak symbol and i
    // an indirect function, while data symbols such as D or B are passed over.
    if (sscanf(line, "%63s %7s %399s", address, type, name) == 3 &&
        (type[0] == 'T' || type[0] == 'W' || type[0] == 'i'))
      names.insert(name);
  }
  pclose(p);
  return names;
}

TEST(MirkApiExports, ExactlyThe88ProbeAnd5TransportFunctions) {
  const std::set<std::string> expected = {
      "LorInitialize",
      "LorRead",
      "LorSupportedVersion",
      "LorTerminate",
      "LorWrite",
      "PvCloseDevice",
      "PvCloseDeviceEx",
      "PvEjtagCpuHaltControl",
      "PvEjtagCpuReset",
      "PvEjtagCpuStepControl",
      "PvEjtagReadCp0",
      "PvEjtagReadCpuReg",
      "PvEjtagReadCpuRegs",
      "PvEjtagReadJtag",
      "PvEjtagReadMem",
      "PvEjtagReset",
      "PvEjtagSetBps",
      "PvEjtagSetInts",
      "PvEjtagWriteCp0",
      "PvEjtagWriteCpuReg",
      "PvEjtagWriteMem",
      "PvGetConfig",
      "PvGetDeviceIndex",
      "PvGetDeviceInfo",
      "PvGetDevicePortName",
      "PvGetDevices",
      "PvGetVersions",
      "PvInit",
      "PvJtagGetPin",
      "PvJtagGotoState",
      "PvJtagReset",
      "PvJtagSetPin",
      "PvJtagShift",
      "PvLedControl",
      "PvLoopback",
      "PvOciBurstMode",
      "PvOciCpuHaltControl",
      "PvOciCpuReset",
      "PvOciCpuStep",
      "PvOciGetPC",
      "PvOciReadId",
      "PvOciReadMem",
      "PvOciReset",
      "PvOciSetPC",
      "PvOciStatus",
      "PvOciWriteMem",
      "PvOciWriteTrigger",
      "PvOpenDeviceByIndex",
      "PvOpenDeviceBySerialNr",
      "PvPcSampling",
      "PvQcaCtlSpi",
      "PvQcaReadSpi",
      "PvQcaWriteSpi",
      "PvSdiClockControl",
      "PvSdiCpuFreezeControl",
      "PvSdiCpuHaltControl",
      "PvSdiCpuResetControl",
      "PvSdiCpuStepControl",
      "PvSdiHalReadMem",
      "PvSdiHalRegList",
      "PvSdiHalWriteMem",
      "PvSdiReadCpuReg",
      "PvSdiReadCpuRegList",
      "PvSdiReadMem",
      "PvSdiReadSdiReg",
      "PvSdiReadSdiRegList",
      "PvSdiReset",
      "PvSdiWriteCpuReg",
      "PvSdiWriteMem",
      "PvSdiWriteSdiReg",
      "PvSdiZorvanEnable",
      "PvSetConfig",
      "PvSetup",
      "PvSwdAction",
      "PvSwdReadApReg",
      "PvSwdReadMem",
      "PvSwdReset",
      "PvSwdWriteApReg",
      "PvSwdWriteMem",
      "PvTerminate",
      "PvXocdCpuHaltControl",
      "PvXocdCpuReset",
      "PvXocdCpuSingleStep",
      "PvXocdReadGeneralRegs",
      "PvXocdReadJtag",
      "PvXocdReadMem",
      "PvXocdReadSpecialRegs",
      "PvXocdReadWindowRegs",
      "PvXocdReset",
      "PvXocdSetBps",
      "PvXocdWriteGeneralReg",
      "PvXocdWriteMem",
      "PvXocdWriteSpecialReg"};
  // A set drops duplicates, so a name listed twice above would leave 92 here instead of 88 + 5 =
  // 93.
  ASSERT_EQ(expected.size(), 93u);
  const std::set<std::string> got = DynamicSymbols(BinaryDir() + "/bin/MirkApi.so");
  // Stops here, as otherwise each of the 93 names would be reported missing.
  ASSERT_FALSE(got.empty()) << "nm found no symbols";
  int pv = 0, lor = 0;
  for (const std::string& n : got) {
    EXPECT_TRUE(expected.count(n)) << "unexpected export " << n;
    // rfind with position 0 can match only at the start: "PvInit" gives 0 and adds 1, "LorRead"
    // gives npos and adds 0.
    pv += n.rfind("Pv", 0) == 0;
    lor += n.rfind("Lor", 0) == 0;
  }
  // The loop above catches extra names; this one catches absent ones.
  for (const std::string& n : expected) EXPECT_TRUE(got.count(n)) << "missing export " << n;
  EXPECT_EQ(pv, 88);
  EXPECT_EQ(lor, 5);
}

}  // namespace
