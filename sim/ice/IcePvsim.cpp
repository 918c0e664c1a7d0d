// Built into the pvsim program: its command line gets the options of the ARM7TDMI/ARM9TDMI
// model, "--ice arm7|arm9" and "--ice-image ELF" (loaded into the core's memory; the core
// runs from address 0, as out of reset, where an image that does not cover 0 gets a
// loader's boot code that jumps to its entry, as QEMU's loader gives the ARM9 machine). The
// board has 128 MiB of RAM from 0 and nothing elsewhere.
#include "ElfImage.h"
#include "IceTarget.h"
#include "PvsimOptions.h"

namespace {

constexpr uint64_t kBoardRam = 128u << 20;

bool IceOptions(const pvsim::ModelOptionValues& V, pvsim::IceTarget::Variant* Kind, std::string* Image,
                std::string* Error) {
  bool Given = false;
  for (const auto& [Name, Value] : V) {
    if (Name == "--ice") {
      Given = true;
      if (Value == "arm7") *Kind = pvsim::IceTarget::Variant::Arm7;
      else if (Value == "arm9") *Kind = pvsim::IceTarget::Variant::Arm9;
      else {
        *Error = "--ice takes arm7 or arm9, not \"" + Value + "\"";
        return false;
      }
    } else if (Name == "--ice-image") {
      *Image = Value;
    }
  }
  if (!Given) {
    *Error = "--ice-image needs --ice";
    return false;
  }
  return true;
}

bool Register() {
  pvsim::TargetModelOptions T;
  T.Options = {{"--ice", true}, {"--ice-image", true}};
  T.Usage =
      "  --ice arm7|arm9      the target is an ARM7TDMI or ARM9TDMI behind EmbeddedICE\n"
      "  --ice-image ELF      an ELF file loaded into that core's memory\n";
  T.Check = [](const pvsim::ModelOptionValues& V, std::string* Error) {
    pvsim::IceTarget::Variant Kind;
    std::string Image;
    return IceOptions(V, &Kind, &Image, Error);
  };
  T.Make = [](const pvsim::ModelOptionValues& V, std::string* Error) -> std::unique_ptr<pvsim::TargetModel> {
    pvsim::IceTarget::Variant Kind = pvsim::IceTarget::Variant::Arm7;
    std::string Image;
    if (!IceOptions(V, &Kind, &Image, Error)) return nullptr;
    auto Target = std::make_unique<pvsim::IceTarget>(Kind);
    // The board: 128 MiB of RAM from 0, as the ARM9 board QEMU runs has; nothing answers
    // elsewhere (an access there is a data abort).
    pvsim::SparseMemory& Bus = Target->Plain()->Memory();
    Bus.SetDefaultKind(pvsim::RegionKind::Unmapped);
    Bus.AddRegion({0, kBoardRam, pvsim::RegionKind::Ram, "RAM"});
    if (!Image.empty()) {
      uint32_t Entry = 0;
      bool LoadsZero = false;
      if (!pvsim::LoadElfImage(Image, Target->Plain()->Memory(), Error, &Entry, &LoadsZero)) return nullptr;
      if (!LoadsZero && Entry != 0) pvsim::PlaceBootBranch(*Target->Plain(), Entry);
    }
    return Target;
  };
  pvsim::AddTargetModelOptions(std::move(T));
  return true;
}

const bool kIcePvsimRegistered = Register();

}  // namespace
