#pragma once
// What the tests of the flash monitor programs share (the CR16C programs on the parts'
// cores, the MIPS program on QEMU's core): the same HEX fixture as an ELF file, a load file
// of the project, the verdicts a load printed, and a probe lost in a phase of the load.
#include <QProcess>

#include "LoadFaults.h"
#include "Sc144xxLoadFixture.h"

class Sc144xxMonitorLoadTest : public Sc144xxLoadTest {
 protected:
  void TearDown() override {
    ClearLoadPhaseAction();
    RestoreDefaultLoadSeams();
    ResetMonitorState();
    Sc144xxLoadTest::TearDown();
  }
  // The same bytes as an ELF file: the HEX converted by the outside objcopy into sections
  // of an ELF object, marked an executable (type 2) for the machine (115 CR16C, 8 MIPS)
  // with an entry point (an entry of 0 would make its addresses relocatable).
  std::string ElfOf(const std::string& Hex, char Machine) {
    const std::string elf = Folder.Path() + "/fixture.elf";
    QProcess p;
    p.start("objcopy", {"-I", "ihex", "-O", "elf32-little", QString::fromStdString(Hex), QString::fromStdString(elf)});
    EXPECT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
    std::fstream f(elf, std::ios::in | std::ios::out | std::ios::binary);
    const char header[12] = {2, 0, Machine, 0, 1, 0, 0, 0, 0, 1, 0, 0};  // e_type, e_machine, e_version, e_entry
    f.seekp(16);
    f.write(header, sizeof header);
    return elf;
  }
  // The project's only load file: written, verified, relocated into that space.
  void UseFile(const std::string& Path, uint32_t Space) {
    ClearLoadFiles();
    LoadSet& s = ZvConfig.Files[0];
    std::snprintf(s.Name, sizeof s.Name, "%s", Path.c_str());
    s.Flags = kWriteAll | kLoadEnabled;
    s.Relocation = Space;
  }
  // The HEX fixture (LoadHex) with its first record's checksum damaged.
  void DamageHexChecksum() {
    const std::string path = Folder.Path() + "/fixture.hex";
    std::string text = TempDir::Read(path);
    text[text.find('\n') - 1] ^= 1;
    std::ofstream(path, std::ios::trunc) << text;
  }
  // The verdicts ("*** ... ***") the load printed.
  static size_t Verdicts(const std::string& Out) { return LoadVerdicts(Out); }
  // The probe goes (its link drops) when the load's pipeline enters that phase (5: writing).
  void LoseProbeInPhase(uint32_t Lost) {
    OnLoadPhase(Lost, [this] { Probes.at(0)->Faults().Add(ProbeLoss()); });
  }
};
