#pragma once
// An Xtensa target of the virtual probe whose core runs in QEMU (qemu-system-xtensa -M sim
// -cpu dc233c), driven through QEMU's gdb stub, behind the probe's XOCD operations; the
// QCA SPI operations reach the SPI flash of QcaSpiTarget. The XOCD side maps onto the stub
// (README.md, "The Xtensa core"):
//
// - DOSR (OCD TAP register 24): InOCDMode (bit 2) while the machine is stopped;
// - halt: the interrupt byte; release: 'c'; single step: 's';
// - AR0..AR15 of the current window, the physical register file, the special registers:
//   'g'/'G' in the stub's register order; the core halted for the debugger shows the
//   debug exception of level 5 (PS.INTLEVEL reads 5, EPC_5 is the PC, EPS_5 the PS of
//   the program), so the debugger finds the PC where it looks for it;
// - IBREAKA_0/1 with IBREAKENABLE, DBREAKA_0/1 with DBREAKC_0/1: stub break- and
//   watchpoints (QEMU's own debug exception would enter the program's debug vector);
// - memory: 'm'/'M', the machine stopped for the access while it runs;
// - the probe's reset: the stub's "system_reset" (the core starts at the reset vector),
//   halted or running as asked;
// - instruction execution through the OCD TAP (LoadDI loads DIR, ExecuteDI runs it,
//   LoadWDI does both, ScanDDR reads and writes DDR): the instruction is written to a
//   scratch word, the PC set there and one step run, then the PC and the word are put
//   back; an exception it takes is undone and sets DOSR's Exception bit, a write of DDR
//   by the instruction sets DODReady (a read of DDR clears it);
// - a special register the debugger writes is written as the core writes it: by a WSR run
//   the same way (the stub's own register write would keep bits the register does not
//   have, and write read-only registers).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GdbRemote.h"
#include "QcaSpiFlash.h"
#include "QemuProcess.h"

namespace pvsim::qemu {

struct XtensaQemuOptions {
  std::string Firmware;  // an ELF file QEMU loads (-kernel); "": none
  std::string Program;   // qemu-system-xtensa (absolute path); "": found on PATH
  std::string Cpu = "dc233c";
};

// The stub's register order of the dc233c core (QEMU 7.2): the index of the PC, of the
// physical registers AR0.., of a0..a15 of the current window, and of special register
// Number (-1 when the stub does not show it).
constexpr int kXtStubPc = 0, kXtStubPhys = 1, kXtStubPhysCount = 32, kXtStubA0 = 105,
              kXtStubCount = 121;
int XtensaStubIndexOfSpecial(uint32_t Number);

// The OCD TAP registers the model serves (XocdJtag): the instructions' numbers.
constexpr uint32_t kXtTapExecuteDi = 21, kXtTapLoadDi = 22, kXtTapScanDdr = 23, kXtTapReadDosr = 24,
                   kXtTapLoadWdi = 26;
// DOSR bits.
constexpr uint32_t kXtDosrException = 0x02, kXtDosrInOcdMode = 0x04, kXtDosrDodReady = 0x08;

class XtensaQemuTarget : public monitor::QcaSpiTarget {
 public:
  XtensaQemuTarget() = default;
  ~XtensaQemuTarget() override;
  // Starts QEMU halted at the reset vector; false with the reason.
  bool Start(const XtensaQemuOptions& Options, std::string* Error);

  bool Present() override;
  uint32_t ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                      uint32_t Width) override;
  uint32_t WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data, uint32_t Length,
                       uint32_t Width) override;
  uint32_t ReadRegister(RegFile File, uint32_t Reg) override;
  void WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) override;
  void Control(uint8_t Command, uint32_t Value, uint32_t Extra) override;

  QemuProcess& Process() { return Qemu; }
  bool Running() const { return IsRunning; }
  // The stub's breakpoints and watchpoints as set now ("Z1,addr" ...), for tests.
  std::vector<std::string> StubPoints() const { return Points; }
  // The scratch word injected instructions run in (RAM below the sample's image).
  static constexpr uint32_t kScratch = 0x00003F00;

 private:
  void LookForStop();
  bool Halt();
  void Go();
  bool Regs();  // fills Cache from 'g'
  bool PutRegs();
  uint32_t Get(int Index);
  void Set(int Index, uint32_t Value);
  void SyncDebugPoints();
  void ExecuteDir();
  void WriteSpecialAsTheCore(uint32_t Sr, uint32_t Value);
  bool Step();

  QemuProcess Qemu;
  GdbRemote Link;
  bool IsRunning = false;
  std::optional<std::vector<uint32_t>> Cache;
  uint32_t IbreakA[2] = {}, IbreakEnable = 0, DbreakA[2] = {}, DbreakC[2] = {};
  std::vector<std::string> Points;
  uint32_t Dir = 0;       // the Debug Instruction Register (24 bits)
  uint32_t DosrBits = 0;  // Exception and DODReady as the last instructions left them
  // DEBUGCAUSE as the OCD sets it at each entry into the halted state (QEMU's own is not
  // set by its stub's stops): IC 0x1 a step, IB 0x2 an IBREAK, DB 0x4 a DBREAK, DI 0x20 the
  // debugger's interrupt.
  uint32_t DebugCause = 0;
  void NoteStop(const StopReply& Reply);
};

// Starts QEMU and makes the target; null with the reason.
std::unique_ptr<XtensaQemuTarget> StartXtensaQemuTarget(const XtensaQemuOptions& Options,
                                                        std::string* Error);
// pvsim's option of the Xtensa QEMU target (once):
//   --xtensa-qemu ELF     the probe's target is an Xtensa core in QEMU running ELF
void RegisterXtensaQemuPvsimOptions();

}  // namespace pvsim::qemu
