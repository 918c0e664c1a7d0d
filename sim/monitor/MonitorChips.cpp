/*
 * Turns a set of chip values into a Cortex-M target whose flash the monitor model programs. The
 * chip functions fill a MonitorChip; MakeMonitorTarget lays its regions and identification words
 * into the SWD memory, builds a MonitorCore on that memory and hands the core to the target.
 * MonitorOf finds that core again from a plain TargetModel. RegisterMonitorPvsimOptions puts the
 * same path behind pvsim's command line, where the chip name is looked up once to check it and
 * again to build the target.
 */
#include "MonitorChips.h"

#include <algorithm>
#include <cctype>

#include "PvsimOptions.h"

namespace pvsim::monitor {

MonitorChip Nrf51Chip() {
  MonitorChip c;
  c.Name = "nrf51";
  c.Variant = cortexm::CortexM0();
  c.Variant.FlashSize = 256 * 1024;
  c.Variant.RamSize = 16 * 1024;
  c.Flash = {0, 256 * 1024, 1024, 4};
  // The nRF5x image's work area begins right behind the image.
  c.WorkArea = 0x20001000;
  c.Regions = {{0x10000000, 0x100, RegionKind::Rom, "ficr"},
               {0x10001000, 0x100, RegionKind::Rom, "uicr"}};
  // The first two words multiply to the flash size, 0x400 * 0x100 = 0x40000 (256 KB), so they have
  // to change together with FlashSize and Flash.
  c.Words = {{0x10000010, 0x400},      {0x10000014, 0x100},      {0x10000034, 2},
             {0x10000038, 0x2000},     {0x1000005C, 0xFFFF0072}};
  c.Device = 0x72;
  c.PageEraseUs = 22300;
  c.ProgramUs = 46;
  return c;
}

MonitorChip Efm32gChip() {
  MonitorChip c;
  c.Name = "efm32g";
  c.Variant = cortexm::CortexM3();
  c.Variant.FlashSize = 128 * 1024;
  c.Variant.RamSize = 16 * 1024;
  c.Flash = {0, 128 * 1024, 512, 4};
  c.WorkArea = 0x20001000;
  c.Regions = {{0x0FE08000, 0x200, RegionKind::Rom, "device information"}};
  // EFM32G890F128: flash 128 KB, RAM 16 KB, family 'G', part 890, revision 0x10.
  c.Words = {{0x0FE081F8, 0x0010'0080}, {0x0FE081FC, 0x1047037A}};
  c.Device = 890;
  c.PageEraseUs = 20000;
  c.ProgramUs = 20;
  return c;
}

MonitorChip K2xChip() {
  MonitorChip c;
  c.Name = "k2x";
  c.Variant = cortexm::CortexM4();
  c.Variant.FlashSize = 128 * 1024;
  c.Variant.RamSize = 16 * 1024;
  c.Flash = {0, 128 * 1024, 2048, 4};
  // The work area is the last 4 KB of sram_l, which ends at 0x20000000.
  c.WorkArea = 0x1FFFF000;
  c.Regions = {{0x1FFFC000, 0x4000, RegionKind::Ram, "sram_l"}};
  // SIM: RAM size field 5 (32 KB), SDID with FAMID 1, FCFG1 with PFSIZE 7 (128 KB).
  c.Words = {{0x40047000, 0x5000}, {0x40048024, 0x00000012}, {0x4004804C, 0x070F0000}};
  // MDM-AP: IDR 0x001C0000 (maker 0x0E in JEP106 bank 0, revision 0), no ROM table.
  c.AccessPorts = {{1, 0x001C0000, 0}};
  c.Device = 0x0012;
  c.PageEraseUs = 13000;
  c.ProgramUs = 65;
  return c;
}

bool MonitorChipByName(const std::string& Name, MonitorChip* Out) {
  std::string n;
  // tolower is undefined for a negative char, hence the cast. Names match in any case: "K2X" finds
  // k2x.
  for (char ch : Name) n += char(std::tolower(static_cast<unsigned char>(ch)));
  if (n == "nrf51") *Out = Nrf51Chip();
  else if (n == "efm32g") *Out = Efm32gChip();
  else if (n == "k2x") *Out = K2xChip();
  else return false;
  return true;
}

std::unique_ptr<cortexm::CortexTarget> MakeMonitorTarget(const MonitorChip& Chip) {
  auto target = std::make_unique<cortexm::CortexTarget>(Chip.Variant);
  SparseMemory& bus = target->Memory(MemSpace::Swd);
  for (const MemoryRegion& region : Chip.Regions) {
    bus.AddRegion(region);
    // The fill has to come before the words are poked, or it would wipe them: on the nRF51
    // 0x10000010 then reads 0x400 and the untouched 0x100000FC reads all ones.
    if (region.Kind == RegionKind::Rom)
      bus.Load(region.Start, std::vector<uint8_t>(size_t(region.Size), 0xFF));
  }
  for (const auto& [address, value] : Chip.Words) bus.Poke32(address, value);
  for (const cortexm::ExtraAccessPort& port : Chip.AccessPorts) target->AddAccessPort(port);
  auto core = std::make_unique<MonitorCore>(bus, Chip.Variant.Core, Chip.Flash, Chip.WorkArea);
  // Identity and timing are set while the core is still held here; the move into SetCore leaves
  // this pointer null.
  zvmon_nor& nor = core->Nor();
  nor.device = Chip.Device;
  nor.sector_erase_us = Chip.PageEraseUs;
  nor.program_us = Chip.ProgramUs;
  target->SetCore(std::move(core));
  target->SetCosts(125000, 250);
  target->SetRealTime(true);  // the flash works on while the host waits
  target->PowerOnReset();
  return target;
}

// Null if the target is no CortexTarget or its core is no MonitorCore. The target keeps ownership,
// so the pointer is good only as long as the target and its core are.
MonitorCore* MonitorOf(TargetModel& Target) {
  auto* cortex = dynamic_cast<cortexm::CortexTarget*>(&Target);
  return cortex ? dynamic_cast<MonitorCore*>(&cortex->Core()) : nullptr;
}

void RegisterMonitorPvsimOptions() {
  static bool done = false;
  if (done) return;
  done = true;
  TargetModelOptions options;
  options.Options = {{"--flash-chip", true}};
  options.Usage =
      "  --flash-chip CHIP    the target is a Cortex-M chip whose flash a started monitor\n"
      "                       image programs (the monitor model): nrf51, efm32g or k2x\n";
  // The first --flash-chip value decides, good or bad; a second one is not looked at.
  auto chipOf = [](const ModelOptionValues& Values, MonitorChip* Chip, std::string* Error) {
    for (const auto& [name, value] : Values)
      if (name == "--flash-chip") {
        if (MonitorChipByName(value, Chip)) return true;
        *Error = "unknown flash chip \"" + value + "\" (nrf51, efm32g, k2x)";
        return false;
      }
    *Error = "--flash-chip needs a chip name";
    return false;
  };
  // chipOf is captured by value because Check and Make outlive this call.
  options.Check = [chipOf](const ModelOptionValues& Values, std::string* Error) {
    MonitorChip chip;
    return chipOf(Values, &chip, Error);
  };
  options.Make = [chipOf](const ModelOptionValues& Values,
                          std::string* Error) -> std::unique_ptr<TargetModel> {
    MonitorChip chip;
    if (!chipOf(Values, &chip, Error)) return nullptr;
    return MakeMonitorTarget(chip);
  };
  AddTargetModelOptions(std::move(options));
}

}  // namespace pvsim::monitor
