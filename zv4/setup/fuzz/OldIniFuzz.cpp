// libFuzzer harness over the import of an older "Zorvan.ini": any bytes are parsed, every
// key found is read as a record of each size the import asks for and as a text, and the
// whole import runs on them. The parser's items keep within their capacities, a refused
// section keeps no keys, and every imported text ends inside its field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // An exact copy, so that a read one byte past the text is seen.
  std::vector<uint8_t> text(Data, Data + Size);
  std::vector<std::string> errors;
  const std::vector<OldIniSection> sections = ParseOldIni(text.data(), text.size(), &errors);
  for (const OldIniSection& s : sections) {
    if (s.Name.size() > kOldIniSectionChars || (!s.Valid && !s.Keys.empty())) std::abort();
    for (const OldIniKey& k : s.Keys)
      if (k.Name.size() > kOldIniKeyChars || k.Value.size() > kOldIniValueChars) std::abort();
  }

  FreshRecord();
  UseOldIniText(text.data(), text.size());
  for (const OldIniSection& s : sections) {
    for (const OldIniKey& k : s.Keys) {
      for (uint32_t count : {1u, 8u, 16u, 64u}) {
        std::vector<uint8_t> record(count);  // exactly the size asked for
        GetOldIniRecord(s.Name.c_str(), k.Name.c_str(), record.data(), count);
      }
      for (uint32_t capacity : {1u, 2u, 256u, 260u}) {
        std::vector<char> field(capacity);
        if (GetOldIniString(s.Name.c_str(), k.Name.c_str(), field.data(), capacity) &&
            !std::memchr(field.data(), 0, capacity))
          std::abort();
      }
    }
  }
  ImportOldIni();
  for (const LoadSet& set : ZvConfig.Files)
    if (!std::memchr(set.Name, 0, sizeof set.Name)) std::abort();
  return 0;
}
