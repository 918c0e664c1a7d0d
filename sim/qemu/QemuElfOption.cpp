/*
 * Wraps one option name and a factory into a TargetModelOptions entry: its Check refuses an empty
 * value and its Make hands the value to the factory as the ELF path.
 */
#include "QemuElfOption.h"

#include <set>
#include <utility>

namespace pvsim::qemu {

void AddQemuElfOption(const std::string& Name, const std::string& Usage,
                      std::function<std::unique_ptr<TargetModel>(const std::string& Elf, std::string* Error)> Make) {
  static std::set<std::string> added;
  if (!added.insert(Name).second) return;
  TargetModelOptions t;
  t.Options = {{Name, true}};
  t.Usage = Usage;
  t.Check = [Name](const ModelOptionValues& V, std::string* Error) {
    for (const auto& [name, value] : V)
      if (name == Name && value.empty()) {
        *Error = Name + " needs an ELF file";
        return false;
      }
    return true;
  };
  t.Make = [Name, Make = std::move(Make)](const ModelOptionValues& V, std::string* Error) {
    std::string elf;
    // Should V hold the name twice, the later value wins: a.elf then b.elf gives Make b.elf.
    for (const auto& [name, value] : V)
      if (name == Name) elf = value;
    return Make(elf, Error);
  };
  AddTargetModelOptions(std::move(t));
}

}  // namespace pvsim::qemu
