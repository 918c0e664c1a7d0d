// The I/O ports of the DA14195/DA14495 and the DA1469x: per port a Data register (the pin
// levels), a Set and a Reset register (writing a 1 in bit n drives pin n high or low; they
// read 0) and a mode register per pin (function in bits 5..0, mode in 9..8, open drain in
// bit 10). The DA14xxx also has the pin multiplexing registers its ports view reads: the
// radio diagnostics control, the DSP JTAG selection and the QSPI2 control word.
#include <map>
#include <memory>
#include <vector>

#include "ChipBlocks.h"
#include "Da14xxxPorts.h"
#include "Da14xxxRegisterFile.h"
#include "ModelsOf.h"

namespace pvsim {
namespace {

struct PortRegisters {
  uint32_t Data, Set, Reset;
};

// The watches of one target's ports, by Data register.
struct PortWatches {
  explicit PortWatches(const SparseTarget* T) : Target(T) { All().Add(T, this); }
  ~PortWatches() { All().Remove(Target); }
  PortWatches(const PortWatches&) = delete;
  PortWatches& operator=(const PortWatches&) = delete;
  static ModelsOf<PortWatches>& All() {
    static ModelsOf<PortWatches> Models;
    return Models;
  }
  void Changed(uint32_t Data, uint32_t Levels) {
    auto It = Watches.find(Data);
    if (It == Watches.end()) return;
    for (const auto& Fn : It->second) Fn(Levels);
  }
  const SparseTarget* Target;
  std::map<uint32_t, std::vector<std::function<void(uint32_t)>>> Watches;
};

// Set and Reset act on the port's Data register and keep nothing themselves.
void AttachPorts(ChipContext& C, uint32_t Start, uint32_t Size, uint32_t Width, const std::vector<PortRegisters>& Ports,
                 const std::string& Name) {
  auto* File = C.Keep(std::make_shared<Da14xxxRegisterFile>(*C.Memory, Start, Size, Width, Name));
  auto* Watch = C.Keep(std::make_shared<PortWatches>(C.Target));
  for (const PortRegisters& P : Ports) {
    Watch->Watches[P.Data];
    File->OnWrite(P.Data, [Watch, P](uint32_t Value, uint32_t, uint32_t) {
      Watch->Changed(P.Data, Value);
      return Value;
    });
    File->OnWrite(P.Set, [File, Watch, P](uint32_t Value, uint32_t Mask, uint32_t) {
      File->Store(P.Data, File->Stored(P.Data) | (Value & Mask));
      Watch->Changed(P.Data, File->Stored(P.Data));
      return 0u;
    });
    File->OnWrite(P.Reset, [File, Watch, P](uint32_t Value, uint32_t Mask, uint32_t) {
      File->Store(P.Data, File->Stored(P.Data) & ~(Value & Mask));
      Watch->Changed(P.Data, File->Stored(P.Data));
      return 0u;
    });
  }
}

const bool kDa14xxxPorts = AddChipBlock("da14xxx", "ports", [](ChipContext& C) {
  AttachPorts(C, 0x40103000, 0x80, 2,
              {{0x40103000, 0x40103002, 0x40103004}, {0x40103030, 0x40103032, 0x40103034},
               {0x40103060, 0x40103062, 0x40103064}},
              "ports");
  // DSP JTAG selection (0x401030E0) and the test control word (0x401030E8).
  C.Keep(std::make_shared<Da14xxxRegisterFile>(*C.Memory, 0x401030E0, 0x10, 2, "pin test control"));
  // Radio diagnostics control (0x40102006).
  C.Keep(std::make_shared<Da14xxxRegisterFile>(*C.Memory, 0x40102000, 0x10, 2, "radio diagnostics"));
  // QSPI2 control word (0x6600003C).
  C.Keep(std::make_shared<Da14xxxRegisterFile>(*C.Memory, 0x6600003C, 4, 2, "qspi2 control"));
});

const bool kDa1469xPorts = AddChipBlock("da1469x", "ports", [](ChipContext& C) {
  AttachPorts(C, 0x50020A00, 0x100, 4, {{0x50020A00, 0x50020A08, 0x50020A10}, {0x50020A04, 0x50020A0C, 0x50020A14}},
              "gpio");
});

}  // namespace

bool WatchDa14xxxPort(const SparseTarget& Target, uint32_t DataAddress,
                      std::function<void(uint32_t Levels)> Fn) {
  PortWatches* Watch = PortWatches::All().Find(&Target);
  if (!Watch) return false;
  auto It = Watch->Watches.find(DataAddress);
  if (It == Watch->Watches.end()) return false;
  It->second.push_back(std::move(Fn));
  return true;
}

}  // namespace pvsim
