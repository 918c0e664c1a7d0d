// libFuzzer harness over the scope's settings store: any text parses, the store's own
// rewrite of it reads back as the same store, and every entry reads as bytes without
// leaving the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "IniStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > scope::IniStore::kMaxFileSize) return 0;  // the store refuses larger files
  scope::IniStore Store;
  Store.Parse(reinterpret_cast<const char*>(Data), Size);
  const std::string Once = Store.Serialize();
  scope::IniStore Again;
  Again.Parse(Once.data(), Once.size());
  if (Again.Serialize() != Once) abort();  // a rewrite must keep what it read

  static const char* const kSections[] = {"Trigger", "Horizontal", "CH0", "CH3", "Display", "Cursor1", ""};
  static const char* const kKeys[] = {"Level", "SecDiv", "PositionNs", "On", "Mode", ""};
  uint8_t Bytes[130];
  for (const char* Section : kSections)
    for (const char* Key : kKeys)
      for (size_t N : {size_t(1), size_t(4), size_t(8), size_t(128)}) Store.ReadBytes(Section, Key, Bytes, N);
  // Writing over what was read, and removing it, keeps the store sound.
  Store.WriteBytes("Trigger", "Level", Data, Size < 200 ? Size : 200);
  Store.WriteBytes("Trigger", "Mode", nullptr, 0);
  const std::string Written = Store.Serialize();
  scope::IniStore Third;
  Third.Parse(Written.data(), Written.size());
  if (Third.Serialize() != Written) abort();
  return 0;
}
