#pragma once
// What the virtual probe reaches through its debug interfaces: the target. The probe
// decodes every target-access request into one call of this interface, so CPU and chip
// models plug in behind it by implementing it (or by deriving from SparseTarget and
// overriding what they model).
#include <cstdint>
#include <vector>

namespace pvsim {

// One memory space per debug interface that carries memory requests.
enum class MemSpace : uint8_t { Sdi, SdiHal, Oci, Swd, Ejtag, Xocd, QcaSpi, Count };

// The register files that register requests reach.
enum class RegFile : uint8_t {
  SdiReg,       // SDI+ interface registers
  SdiCpu,       // CPU registers through SDI+
  SdiHal,       // registers of the second SDI+ channel
  SwdAp,        // access-port registers: SwdApRegNumber(Ap, Bank, Reg)
  EjtagJtag,    // EJTAG TAP registers
  EjtagCp0,     // coprocessor 0: Cp0RegNumber(Reg, Select)
  EjtagCpu,     // MIPS general registers
  XocdJtag,     // XOCD TAP registers
  XocdGeneral,  // Xtensa address registers
  XocdSpecial,  // Xtensa special registers
  XocdWindow,   // Xtensa physical register window
  Count
};

const char* MemSpaceName(MemSpace Space);
const char* RegFileName(RegFile File);

constexpr uint32_t SwdApRegNumber(uint8_t Ap, uint8_t Bank, uint8_t Reg) {
  return uint32_t(Ap) << 16 | uint32_t(Bank) << 8 | Reg;
}
constexpr uint32_t Cp0RegNumber(uint8_t Reg, uint8_t Select) { return uint32_t(Reg) << 8 | Select; }

class TargetModel {
 public:
  virtual ~TargetModel() = default;

  // False once the target lost its power (or its machine ended): nothing answers on its
  // debug interfaces any more. The probe reports the change as a link-state event.
  virtual bool Present() { return true; }

  // JTAG: reset the TAP and return the IDCODE; drive and read pins; move the TAP to a
  // state (IEEE 1149.1 numbering 0-15); shift Bits bits through the current scan.
  virtual uint32_t JtagReset() = 0;
  virtual void JtagSetPin(uint32_t Pin, uint8_t Level) = 0;
  virtual uint8_t JtagGetPin(uint32_t Pin) = 0;
  virtual void JtagGotoState(uint32_t State) = 0;
  virtual void JtagShift(uint32_t Bits, const uint8_t* Tdi, uint8_t* Tdo) = 0;

  // Memory through one debug interface, Width the bus access width (1, 2, 4; 0 bytes).
  // Both return the bytes done: a short count when the access hit a fault.
  virtual uint32_t ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                              uint32_t Width) = 0;
  virtual uint32_t WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data,
                               uint32_t Length, uint32_t Width) = 0;

  virtual uint32_t ReadRegister(RegFile File, uint32_t Reg) = 0;
  virtual void WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) = 0;

  // Requests that only act (resets, halt, step, freeze, burst mode, interrupt masks,
  // bit rates, OCI PC): the request's command code and its argument words.
  virtual void Control(uint8_t Command, uint32_t Value, uint32_t Extra) = 0;
  // Requests that answer one word (OCI id, status and PC, SWD action, SDI+ clock
  // control): the command code and its argument words.
  virtual uint32_t Query(uint8_t Command, uint32_t A, uint32_t B) = 0;
  virtual void OciWriteTrigger(uint8_t Index, const uint8_t Trigger[5]) = 0;
  // Up to MaxSamples program-counter samples.
  virtual std::vector<uint32_t> PcSamples(uint32_t Param, uint32_t MaxSamples) = 0;
  // The answer of a QCA SPI control request.
  virtual std::vector<uint8_t> QcaControl(uint32_t A, uint32_t B, uint32_t C) = 0;
};

// One little-endian word at Address of Space in a single 32-bit access, as a probe reads
// and writes a debug or memory-mapped register. Done (the read) and the result (the write)
// are the bytes the target answered: fewer than 4 when the access met a bus fault.
inline uint32_t ReadWord32(TargetModel& Target, MemSpace Space, uint32_t Address, uint32_t* Done = nullptr) {
  uint8_t B[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  const uint32_t N = Target.ReadMemory(Space, Address, B, 4, 4);
  if (Done) *Done = N;
  return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
}
inline uint32_t WriteWord32(TargetModel& Target, MemSpace Space, uint32_t Address, uint32_t Value) {
  const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  return Target.WriteMemory(Space, Address, B, 4, 4);
}

}  // namespace pvsim
