#pragma once
// A MIPS target of the virtual probe whose core (an M14Kc) runs in qemu-system-mipsel's
// malta, driven through QEMU's gdb stub: the EJTAG requests of the probe map onto the stub
// (README.md of sim/qemu, "MIPS on malta"). Everything else is the plain target's.
#include <array>
#include <cstdint>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GdbRemote.h"
#include "QemuProcess.h"
#include "SparseTarget.h"

namespace pvsim::qemu {

struct MipsQemuOptions {
  std::string Firmware;  // an ELF loaded by QEMU's malta loader ("": none)
  std::string Program;   // qemu-system-mipsel (absolute path); "": found on PATH
  // A chip whose register blocks (ChipBlocks.h, family ChipFamily) stand in front of
  // QEMU's memory: accesses to their regions reach the blocks, all others QEMU (0: none).
  std::string ChipFamily = "sc14xxx-mips";
  uint32_t Chip = 0;
};

// A range of the core's virtual addresses (kseg0 or kseg1) that the overlay watches.
struct OverlayRange {
  uint32_t Start = 0, Size = 0;
  bool CoreRam = false;  // RAM of the chip that QEMU's machine holds as its boot flash
};
// The ranges of family "sc14xxx-mips" (both windows of each): the register block at
// 0xBFE00000, whose loads and stores reach the chip's blocks, and the on-chip RAMs (SCRAM,
// DIP, SHRAM1, SHRAM2) that lie in malta's boot flash, where only the stub's writes land:
// the program's stores there are written by the stub.
std::vector<OverlayRange> Sc14xxxMipsOverlay();

class MipsQemuTarget : public SparseTarget {
 public:
  ~MipsQemuTarget() override;
  // Starts QEMU halted; null with the reason when it cannot be started.
  static std::unique_ptr<MipsQemuTarget> Start(const MipsQemuOptions& Options, std::string* Error);

  bool Present() override;
  uint32_t JtagReset() override { return kIdcode; }
  uint32_t ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width) override;
  uint32_t WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data, uint32_t Length,
                       uint32_t Width) override;
  uint32_t ReadRegister(RegFile File, uint32_t Reg) override;
  void WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) override;
  void Control(uint8_t Command, uint32_t Value, uint32_t Extra) override;

  bool Halted() const { return !Running; }
  // Loads and stores of the running program that the overlay performed, and the ones it
  // could not (an access in a branch delay slot, an instruction it does not decode): those
  // stop the core at the access, with a line on stderr.
  uint64_t OverlayAccesses() const { return Served; }
  uint64_t OverlayRefusals() const { return Refused; }
  // While the overlay watches, a thread of the target serves the program's accesses as
  // they come (the probe's requests and the thread take turns through Lock).
  // The scratch word the CP0 accesses are stepped in (kseg0 RAM below the sample image).
  static constexpr uint32_t kScratch = 0x80000F00;
  static constexpr uint32_t kIdcode = 0x00000001 | (0x0127u << 12);
  // drseg: the Debug Control register and the hardware breakpoints (4 instruction, 2 data).
  static constexpr uint32_t kDcr = 0xFF300000, kIbs = 0xFF301000, kDbs = 0xFF302000;
  static constexpr size_t kInstBreaks = 4, kDataBreaks = 2;
  // The stub's single-step flags (QEMU's qqemu.sstep): 1 steps take interrupts, 7 they do not.
  uint32_t StepFlags();
  // QEMU's process (tests end it to take the target's power away).
  pid_t QemuPid() const { return Process.Pid(); }

 private:
  MipsQemuTarget() = default;
  // True when a chip register block serves Address (the overlay in front of QEMU).
  bool Overlaid(uint32_t Address);
  bool Regs(std::vector<uint32_t>* Out);
  bool SetRegs(const std::vector<uint32_t>& Words);
  void LookForStop();
  void Stop();
  void Go(bool Step);
  uint32_t Cp0(uint8_t Reg, uint8_t Sel, bool Write, uint32_t Value);
  void NoteStop(const StopReply& Reply);
  // A watch stop of the overlay: performs the load or store at the PC on the chip (or, for
  // the on-chip RAM, through the stub), steps the PC past it; false when Reply is not the
  // overlay's or the access cannot be performed (the core then stays stopped).
  bool Serve(const StopReply& Reply);
  bool InOverlay(uint32_t Address, bool* CoreRam) const;
  void ForgetCode(uint32_t Address, uint32_t Length);
  bool ArmOverlay();
  uint32_t PcSample();

  // One instruction or data breakpoint of drseg, and the stub breakpoint it is set as.
  struct HwBreak {
    uint32_t Address = 0, Mask = 0, Asid = 0, Control = 0, Value = 0;
    std::string Armed;  // the Z packet's arguments ("type,address,length") while set
  };
  bool DrsegRead(uint32_t Address, uint32_t* Value);
  bool DrsegWrite(uint32_t Address, uint32_t Value);
  void Arm(HwBreak& B, bool Data);

  QemuProcess Process;
  GdbRemote Link;
  bool Running = false;
  bool StepOn = false;
  std::vector<uint32_t> Cache;  // the register words while halted; empty: read again
  std::map<uint32_t, uint32_t> SoftBreaks;  // address -> the instruction it hides
  std::array<HwBreak, kInstBreaks> InstBreaks;
  std::array<HwBreak, kDataBreaks> DataBreaks;
  uint32_t InstHits = 0, DataHits = 0;  // the BS bits of IBS and DBS
  uint32_t Dcr = kDcrIntE;
  uint32_t LastSample = 0;
  std::vector<std::shared_ptr<void>> ChipState;  // the register blocks' state
  std::vector<OverlayRange> Overlay;
  std::atomic<uint64_t> Served{0}, Refused{0};
  // The instruction words the overlay decoded: PC -> (the word before it, the word at it).
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> Code;
  std::recursive_mutex Lock;
  std::atomic<bool> Serving{false};
  std::thread Server;
  static constexpr uint32_t kDcrIntE = 0x10;
};


}  // namespace pvsim::qemu
