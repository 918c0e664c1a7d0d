#pragma once
// The tests' offline target: the OS fixture firmware's symbols loaded, a crash dump built
// in memory (DumpBuilder) and loaded as Zv4 loads one, the SWD and Cortex-M modules
// connected to it. No probe is opened.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CrashdumpFormat.h"
#include "CrashdumpLoader.h"
#include "CpuHooks.h"
#include "FrameTestApp.h"
#include "OsAwareness.h"
#include "Sdb.h"
#include "TargetFixture.h"
#include "TargetMemory.h"
#include "TargetWiring.h"
#include "TempDir.h"
#include "ZvAddressExpr.h"
#include "ZvMap.h"

#ifndef OSFIXTURE_ELF
#error "OSFIXTURE_ELF names the fixture firmware"
#endif

// A dump file's bytes, section by section.
struct DumpBuilder {
  std::vector<uint8_t> Bytes;
  DumpBuilder() {
    Bytes.assign(kDumpMagic, kDumpMagic + 4);
    Word(kDumpVersion);
  }
  void Word(uint32_t V) {
    uint8_t b[4];
    PutLe32(b, V);
    Bytes.insert(Bytes.end(), b, b + 4);
  }
  DumpBuilder& Section(uint32_t Type, uint32_t Space, uint32_t Address, const std::vector<uint8_t>& Data) {
    Word(uint32_t(16 + Data.size()));
    Word(Type);
    Word(Space);
    Word(Address);
    Bytes.insert(Bytes.end(), Data.begin(), Data.end());
    return *this;
  }
  DumpBuilder& Registers(const std::vector<uint32_t>& Values) {
    std::vector<uint8_t> d(Values.size() * 4);
    for (size_t i = 0; i < Values.size(); ++i) PutLe32(d.data() + 4 * i, Values[i]);
    return Section(kDumpCpuRegisters, 0, 0, d);
  }
};

class OfflineTarget : public testing::Test {
 protected:
  static constexpr uint32_t kRam = 0x20000000;

  void SetUp() override {
    FrameTestApp();
    ResetForCortexSwd();
    WireTargetModules();
    InstallMapSeams();
    SdbInit();
    ASSERT_EQ(SdbLoadFile(OSFIXTURE_ELF, kFmtElf, kSdbLoadCode | kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    Ram.assign(0x1000, 0);
  }
  void TearDown() override {
    DisconnectTarget();
    ResetCrashdump();
    ResetOsAwareness();
    ResetTargetLayer();
    SdbTerminate();
  }

  uint32_t Address(const char* Name) {
    SdbLocation at;
    EXPECT_EQ(GetSymbolAddress(Name, &at, kResolveSilent), kAddrFound) << Name;
    return at.Value;
  }
  void Put(uint32_t Address, uint32_t Value, int Width) {
    ASSERT_GE(Address, kRam);
    ASSERT_LE(Address - kRam + Width, Ram.size());
    for (int i = 0; i < Width; ++i) Ram[Address - kRam + i] = uint8_t(Value >> (8 * i));
  }
  void Put(const char* Symbol, uint32_t Value, int Width) { Put(Address(Symbol), Value, Width); }

  // Writes the dump to a file, loads it and connects to it; Registers as given (21 by
  // default, all 0 but the PC at Pc).
  bool LoadDump(const DumpBuilder& Dump) {
    const std::string path = Files.Write("t.zvd", std::string(Dump.Bytes.begin(), Dump.Bytes.end()));
    if (!LoadCrashdumpFile(path.c_str())) return false;
    ConnectTarget();
    SelectCpuModule();
    return true;
  }
  DumpBuilder RamDump(uint32_t Pc = 0) {
    std::vector<uint32_t> regs(21, 0);
    regs[13] = kRam + 0xF00;
    regs[15] = Pc;
    DumpBuilder d;
    d.Registers(regs).Section(kDumpMemory, 1, kRam, Ram);
    return d;
  }

  std::vector<uint8_t> Ram;
  TempDir Files;
  ScopedPrintCapture Output;
};
